#include "platform/shell/ProgramPaths.h"

#include "platform/shell/build_paths.h"

#include <system_error>

namespace shell
{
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
    auto dir = ProgramDir();
    return dir.empty() ? dir : (dir.parent_path() / KESTRUNE_REL_LIBDIR).lexically_normal();
}

std::filesystem::path ProgramDataDir()
{
    auto dir = ProgramDir();
    return dir.empty() ? dir : (dir.parent_path() / KESTRUNE_REL_DATADIR).lexically_normal();
}
}
