/*
 * Finds the program's folders from the location of its running executable. ProgramFile reads that
 * location, ProgramDir takes its folder, and the other folders are built on the prefix above it,
 * an empty path being passed along at each step.
 */
#include "platform/shell/ProgramPaths.h"

#include "platform/shell/Languages.h"
#include "platform/shell/build_paths.h"

#include <system_error>

namespace shell
{
namespace
{
// A folder of the program's prefix, the folder above its bin/.
std::filesystem::path UnderPrefix(const char* relative)
{
    // For a program in /usr/bin the prefix is /usr. The path is tidied as text, without looking at
    // the disk.
    auto dir = ProgramDir();
    return dir.empty() ? dir : (dir.parent_path() / relative).lexically_normal();
}
}

std::filesystem::path ProgramFile()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe;
}

std::filesystem::path ProgramDir()
{
    auto exe = ProgramFile();
    return exe.empty() ? exe : exe.parent_path();
}

std::filesystem::path ProgramLibraryDir()
{
    return UnderPrefix(KESTRUNE_REL_LIBDIR);
}

std::filesystem::path ProgramDataDir()
{
    return UnderPrefix(KESTRUNE_REL_DATADIR);
}

std::filesystem::path ProgramLocaleDir()
{
    return UnderPrefix(KESTRUNE_REL_LOCALEDIR);
}

std::filesystem::path ProgramDataPage(std::string_view folder, std::string_view name, std::string_view language)
{
    const std::filesystem::path dataDir = ProgramDataDir();
    if (dataDir.empty())
        return dataDir;
    const std::filesystem::path pages = dataDir / folder;
    for (const std::string& translation : TranslationNames(language))
    {
        // With an error code, a page that cannot be examined counts as missing instead of
        // throwing.
        std::error_code error;
        const std::filesystem::path page = pages / translation / name;
        if (std::filesystem::is_regular_file(page, error))
            return page;
    }
    return pages / name;
}
}
