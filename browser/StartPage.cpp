#include "browser/StartPage.h"

#include <wx/filename.h>

#include "browser/start_page_config.h"
#include "platform/shell/ProgramPaths.h"
#include "res/Translations.h"

wxString StartPageUrl()
{
    const wxString configured = wxString::FromUTF8(KESTRUNE_START_PAGE);
    if (!configured.empty())
        return configured;
    // A program whose own place is unknown has no page of its own; the web
    // view then shows that the page cannot be found.
    const std::filesystem::path page = shell::ProgramDataPage("home", "index.html", res::UiLanguage());
    return wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(page.string())));
}
