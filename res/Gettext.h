#pragma once

// The program's texts in the user's language for code without a window
// (vornal-convert, the converter): plain gettext on the program's catalogue,
// the same catalogue the window reads through wxWidgets.

// Marks a text for the catalogue where it is defined, as it is: a constant
// that is translated where it is shown (res::Tr). wxWidgets defines the
// same.
#ifndef N_
#define N_(text) text
#endif
// Marks a singular and plural pair, {one, other}, for the catalogue.
#define NP_(one, other)                                                                                                \
    {                                                                                                                  \
        one, other                                                                                                     \
    }

#include <string>
#include <string_view>

namespace res
{
// The text domain of the program's catalogue, for gettext and wxWidgets.
inline constexpr const char* kTextDomain = "kestrune";

// Binds the program's text domain to its catalogues beside it
// (<prefix>/share/locale, in the build tree as installed), in UTF-8. The
// locale must be set first (setlocale(LC_ALL, "")), which also chooses the
// language. Once, before any text is translated.
void BindTextDomain();

// A text of the catalogue in the user's language, the text itself when the
// catalogue has none. Any thread.
const char* Tr(const char* text);

// The text of the catalogue for format, in the user's language, with its one
// %s replaced by value. Any thread.
std::string Formatted(const char* format, std::string_view value);
}
