/*
 * Works out the user's home, settings, temporary and music folders from the environment, with a
 * fallback for each. The settings and music folders both fall back on HomeFolder, which itself
 * turns to the password database when HOME is unset or empty.
 */
#include "platform/shell/UserFolders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace shell
{
namespace
{
std::string EnvValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string PasswordHomeFolder()
{
    // sysconf gives -1 when there is no fixed limit, hence the size of our own.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null. The
    // strings point into buffer, so the result is copied before that goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}
}

std::string HomeFolder()
{
    std::string home = EnvValue("HOME");
    if (!home.empty())
        return home;
    return PasswordHomeFolder();
}

std::string ConfigFolder()
{
    // A relative XDG_CONFIG_HOME would make the settings depend on the
    // current folder; the desktop's rules say to ignore it.
    std::string config = EnvValue("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/')
        return config;
    std::string home = HomeFolder();
    if (home.empty())
        return {};
    return (std::filesystem::path(home) / ".config").string();
}

std::string TempFolder()
{
    std::string tmp = EnvValue("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
}

std::string MusicFolder()
{
    std::filesystem::path music;
    // GLib reads the desktop's user-dirs file; it answers null when the
    // music folder is not configured there.
    if (const gchar* configured = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC))
        music = configured;
    if (music.empty() || !music.is_absolute())
    {
        std::string home = HomeFolder();
        if (home.empty() || home.front() != '/')
            return {};
        music = std::filesystem::path(home) / "Music";
    }

    std::error_code ec;
    // The error is not looked at, because the check that follows decides.
    std::filesystem::create_directories(music, ec);
    if (!std::filesystem::is_directory(music, ec))
        return {};
    return music.string();
}
}
