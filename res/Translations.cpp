#include "res/Translations.h"

#include <clocale>
#include <cstdlib>
#include <vector>

#include <wx/arrstr.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include "platform/shell/Languages.h"
#include "platform/shell/ProgramPaths.h"

namespace res
{
void UseUserLanguage()
{
    // The locale first (numbers, dates and the name the language is
    // chosen by), from the environment.
    wxUILocale::UseDefault();
    // The program's catalogues beside it (in the build tree as installed);
    // wxWidgets' own from the system's folder.
    const std::filesystem::path localeDir = shell::ProgramLocaleDir();
    if (!localeDir.empty())
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(localeDir.string()));
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations); // owns it

    // The language as gettext (and so vornal-convert) would choose it, among
    // those the program has a catalogue for; wxWidgets' own texts follow,
    // so that a window never mixes two languages. English otherwise.
    std::vector<std::string> available;
    for (const wxString& name : translations->GetAvailableTranslations(kTextDomain))
        available.push_back(name.utf8_string());
    const std::string chosen = shell::ChooseTranslation(
        shell::MessageLanguages(std::getenv("LANGUAGE"), std::setlocale(LC_MESSAGES, nullptr)), available);
    translations->SetLanguage(wxString::FromUTF8(chosen.empty() ? "en" : chosen));
    translations->AddStdCatalog();
    translations->AddCatalog(kTextDomain, wxLANGUAGE_ENGLISH_US);
    BindTextDomain();
}

std::string UiLanguage()
{
    wxTranslations* translations = wxTranslations::Get();
    if (translations == nullptr || !translations->IsLoaded(kTextDomain))
        return "en";
    return translations->GetBestTranslation(kTextDomain, wxLANGUAGE_ENGLISH_US).utf8_string();
}
}
