/*
 * Runs the folder lookups against chosen values of the environment variables they depend on, and
 * checks the shape and uniqueness of new identifiers. A guard object sets a variable inside its
 * own braces, so the old value is back before the next case begins. The environment belongs to the
 * whole process, so a value left behind would reach later tests.
 */
#include "platform/shell/UserFolders.h"
#include "platform/shell/Uuid.h"

#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace
{
// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change, since setenv or unsetenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        // Null unsets the variable, while "" leaves it set but empty; TempFolder is tested with
        // both.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* m_name;
    std::optional<std::string> m_old;
};
}

TEST(UserFolders, TempFolderIsTmpdirElseTmp)
{
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/kestrune-x");
        EXPECT_EQ(shell::TempFolder(), "/var/tmp/kestrune-x");
    }
    {
        ScopedEnv tmp("TMPDIR", "");
        EXPECT_EQ(shell::TempFolder(), "/tmp");
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(shell::TempFolder(), "/tmp");
    }
}

TEST(UserFolders, ConfigFolderIgnoresARelativeXdgConfigHome)
{
    std::string home = std::getenv("HOME");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ(shell::ConfigFolder(), "/somewhere/config");
    }
    {
        // The XDG rules allow only absolute paths here, so a relative one counts as unset.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(shell::ConfigFolder(), home + "/.config");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(shell::ConfigFolder(), home + "/.config");
    }
}

TEST(UserFolders, MusicFolderIsCreatedWhenMissing)
{
    // No user-dirs file in the test's home: the folder is ~/Music.
    fs::path music = fs::path(std::getenv("HOME")) / "Music";
    // Removed first, so that the folder found below can only come from the MusicFolder call.
    fs::remove_all(music);
    EXPECT_EQ(shell::MusicFolder(), music.string());
    EXPECT_TRUE(fs::is_directory(music));
}

TEST(Uuid, LowerCaseStandardFormAndUnique)
{
    // The fixed 4 is the version digit of a random UUID, and [89ab] holds its variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i)
    {
        auto uuid = shell::NewUuidString();
        ASSERT_TRUE(uuid);
        ASSERT_TRUE(std::regex_match(*uuid, form)) << *uuid;
        seen.insert(*uuid);
    }
    // A set drops repeats, so one duplicate would leave 1999.
    EXPECT_EQ(seen.size(), 2000u);
}
