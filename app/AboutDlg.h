#pragma once

#include <vector>

#include <wx/dialog.h>

class wxStaticBitmap;
class wxStaticText;

// The About box: the icon, the program's name and version, the copyright
// notice and the rights-reserved line, and OK. Shown modally; OK, Escape and
// the close box close it.
class CAboutDlg : public wxDialog
{
public:
    explicit CAboutDlg(wxWindow* parent);

    // The text lines as shown, top to bottom; for tests.
    std::vector<wxString> Lines() const;

    wxStaticBitmap* m_pIcon = nullptr;

private:
    std::vector<wxStaticText*> m_lines;
};
