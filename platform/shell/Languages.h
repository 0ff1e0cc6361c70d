#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which language the user reads, chosen the way gettext chooses it, so that
// the window and vornal-convert (which uses gettext itself) agree. Pure
// functions of their arguments; any thread.
namespace shell
{
// The languages to look for texts in, best first, from the LANGUAGE
// variable (null or empty when unset) and the name of the locale in use for
// messages (setlocale(LC_MESSAGES, nullptr), which comes from LC_ALL,
// LC_MESSAGES or LANG): the "C" or "POSIX" locale means English alone;
// otherwise LANGUAGE's colon-separated list when it is set, else the
// locale's own name. Names as given ("de_AT.UTF-8").
std::vector<std::string> MessageLanguages(const char* languageVariable, const char* messagesLocale);

// The names a translation for `language` may be kept under, most specific
// first: "de_AT.UTF-8@euro" gives "de_AT", then "de". None for English, a
// C locale or a name that is not a language ("..", "a/b").
std::vector<std::string> TranslationNames(std::string_view language);

// The name of the first translation in `available` that serves one of
// `wanted` (best first); "" when "C" comes before any that is available,
// or none is.
std::string ChooseTranslation(const std::vector<std::string>& wanted, const std::vector<std::string>& available);
}
