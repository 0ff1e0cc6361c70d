#include "settings/SettingsPrompts.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

std::optional<std::string> CDesktopSettingsPrompts::ChooseFolder(wxWindow* owner, const std::string& title)
{
    // The chooser opens at the top of the user's own files, not at the folder
    // the page shows: the user browses from the start every time.
    wxDirDialog dialog(owner, wxString::FromUTF8(title), wxGetHomeDir(), wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    const std::string path = dialog.GetPath().utf8_string();
    // A place without a path on disk (a network location the desktop offers)
    // could not hold output files; it counts as no choice.
    if (path.empty())
        return std::nullopt;
    return path;
}

void CDesktopSettingsPrompts::ShowError(wxWindow* owner, const std::string& text)
{
    wxMessageBox(wxString::FromUTF8(text), "Kestrune", wxOK | wxICON_ERROR, owner);
}
