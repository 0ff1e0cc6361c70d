#pragma once

#include <wx/string.h>

// The address of the page the browser pane opens at start: the address the
// build was configured with (KESTRUNE_START_PAGE), else the home page that
// is installed with the program (<data folder>/home/index.html, or its
// translation in the window's language, home/<lang>/index.html) as a file
// URL, so that it shows without a network.
wxString StartPageUrl();
