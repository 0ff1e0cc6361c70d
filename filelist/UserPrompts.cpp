#include "filelist/UserPrompts.h"

#include <cctype>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "res/Strings.h"

namespace media_dialog
{
namespace
{
const char* const kMediaPatterns[] = {"*.mp3", "*.wma", "*.wmv"};
}

std::string CaseBlindPattern(const std::string& pattern)
{
    std::string blind;
    for (char c : pattern)
    {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u))
        {
            blind += '[';
            blind += static_cast<char>(std::tolower(u));
            blind += static_cast<char>(std::toupper(u));
            blind += ']';
        }
        else
        {
            blind += c;
        }
    }
    return blind;
}

std::string Wildcard()
{
    std::string patterns;
    for (const char* pattern : kMediaPatterns)
    {
        if (!patterns.empty())
            patterns += ';';
        patterns += CaseBlindPattern(pattern);
    }
    return std::string(res::Tr(kMediaDescription)) + '|' + patterns + '|' + res::Tr(kAnyDescription) + "|*";
}
}

std::unique_ptr<wxFileDialog> CDesktopPrompts::MakeMediaFileDialog(wxWindow* parent)
{
    // No "must exist" flag: a typed name that does not exist comes back, and
    // adding it reports the file by name.
    auto dialog =
        std::make_unique<wxFileDialog>(parent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                                       wxString::FromUTF8(media_dialog::Wildcard()), wxFD_OPEN | wxFD_MULTIPLE);
    dialog->SetFilterIndex(0);
    return dialog;
}

std::vector<std::string> CDesktopPrompts::ChosenFiles(const wxArrayString& paths)
{
    // Each name exactly as the user picked it: a file without an extension is
    // a file of its own ("notes"), not a name to complete.
    std::vector<std::string> chosen;
    chosen.reserve(paths.size());
    for (const wxString& path : paths)
        chosen.push_back(path.utf8_string());
    return chosen;
}

std::optional<std::vector<std::string>> CDesktopPrompts::ChooseMediaFiles(wxWindow* parent)
{
    const std::unique_ptr<wxFileDialog> dialog = MakeMediaFileDialog(parent);
    if (dialog->ShowModal() != wxID_OK)
        return std::nullopt;
    wxArrayString paths;
    dialog->GetPaths(paths);
    std::vector<std::string> chosen = ChosenFiles(paths);
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

bool CDesktopPrompts::AskYesNo(wxWindow* parent, const std::string& question, const std::string& title)
{
    return wxMessageBox(wxString::FromUTF8(question), wxString::FromUTF8(title), wxYES_NO | wxICON_QUESTION, parent) ==
           wxYES;
}

void CDesktopPrompts::ShowMessage(wxWindow* parent, const std::string& text, bool error)
{
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(res::kAppName),
                 wxOK | (error ? wxICON_ERROR : wxICON_INFORMATION), parent);
}

void CDesktopPrompts::OpenFolder(const std::string& folder)
{
    wxLaunchDefaultApplication(wxString::FromUTF8(folder));
}

void CDesktopPrompts::OpenPage(const std::string& path, const std::string& anchor)
{
    // The anchor goes on after the path has been made a URL, which would
    // escape its '#'.
    wxString url = wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(path)));
    if (!anchor.empty())
        url += '#' + wxString::FromUTF8(anchor);
    wxLaunchDefaultBrowser(url);
}
