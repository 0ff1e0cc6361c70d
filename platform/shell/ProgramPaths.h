#pragma once

#include <filesystem>
#include <string_view>

// Where the running program's own files are. The build tree mirrors the
// installed layout, so these hold in both:
//   <prefix>/bin/<program>
//   <prefix>/lib/kestrune/      libraries the program loads at run time
//   <prefix>/share/kestrune/    pages, help and other data
//   <prefix>/share/locale/      the text catalogues (<lang>/LC_MESSAGES/kestrune.mo)
//
// Any thread may call these. They return an empty path when the program's own
// location cannot be found (no /proc), never a path relative to the current
// folder.
namespace shell
{
std::filesystem::path ProgramFile();
std::filesystem::path ProgramDir();
std::filesystem::path ProgramLibraryDir();
std::filesystem::path ProgramDataDir();
std::filesystem::path ProgramLocaleDir();

// A page of the program's data in a language: <data>/<folder>/<language>/<name>
// when the program has it in that language ("de_AT" is tried as given, then
// as "de"), else <data>/<folder>/<name>, the English original. An empty
// language or "en" gives the original.
std::filesystem::path ProgramDataPage(std::string_view folder, std::string_view name, std::string_view language);
}
