#pragma once

#include <filesystem>

// Where the running program's own files are. The build tree mirrors the
// installed layout, so these hold in both:
//   <prefix>/bin/<program>
//   <prefix>/lib/kestrune/      libraries the program loads at run time
//   <prefix>/share/kestrune/    pages, help and other data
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
}
