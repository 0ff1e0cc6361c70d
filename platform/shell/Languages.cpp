/*
 * Turns the user's locale settings into an ordered list of languages and picks the first for which
 * a translation exists. MessageLanguages builds the list, and ChooseTranslation walks it, asking
 * TranslationNames for the names to try for each entry. Nothing is kept between calls.
 */
#include "platform/shell/Languages.h"

#include <algorithm>

namespace shell
{
namespace
{
bool IsLanguageCode(std::string_view code)
{
    // "de" and "nds" pass; "C", ".." and "a/b" do not.
    return code.size() >= 2 && code.size() <= 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The language of a name: "de" of "de_AT.UTF-8".
std::string_view BaseLanguage(std::string_view name)
{
    return name.substr(0, name.find_first_of("_-.@"));
}
}

std::vector<std::string> MessageLanguages(const char* languageVariable, const char* messagesLocale)
{
    const std::string_view locale = messagesLocale == nullptr ? "C" : messagesLocale;
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::vector<std::string> languages;
    if (languageVariable != nullptr && *languageVariable != '\0')
    {
        std::string_view list = languageVariable;
        while (!list.empty())
        {
            // Empty items are dropped: "de_AT::fr" gives "de_AT" and "fr".
            const std::size_t colon = list.find(':');
            if (const std::string_view item = list.substr(0, colon); !item.empty())
                languages.emplace_back(item);
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        return languages;
    }
    languages.emplace_back(locale);
    return languages;
}

std::vector<std::string> TranslationNames(std::string_view language)
{
    // "de_AT.UTF-8@euro": encoding and variant name no translation.
    const std::string_view tag = language.substr(0, language.find_first_of(".@"));
    const std::string_view base = BaseLanguage(tag);
    if (!IsLanguageCode(base) || base == "en")
        return {};
    // The name may become part of a path, so a tag with other characters, such as a slash, is not
    // offered: "de_/x" gives just "de".
    const bool regionOk = std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    std::vector<std::string> names;
    if (regionOk && tag != base)
        names.emplace_back(tag);
    names.emplace_back(base);
    return names;
}

std::string ChooseTranslation(const std::vector<std::string>& wanted, const std::vector<std::string>& available)
{
    // The user's order outranks an exact match: with "fr", "de_AT" wanted and "de" available, "fr"
    // finds nothing and "de_AT" falls back to "de".
    for (const std::string& language : wanted)
    {
        // As gettext: "C" in the list stops the search; "en" does not, it
        // has no catalogue and the next language is tried.
        if (language == "C" || language == "POSIX")
            return {};
        for (const std::string& name : TranslationNames(language))
            if (std::find(available.begin(), available.end(), name) != available.end())
                return name;
    }
    return {};
}
}
