/*
 * Checks how settings survive a trip through a real file, what is salvaged from a damaged one, and
 * what happens when the path can't be read or written. The round-trip tests fill one store, write
 * it and read it back with a second store on the same path, so a value can only have come from the
 * disk. The damage tests write raw bytes instead and compare them afterwards. Read tells three
 * outcomes apart: a good file, no file, and something there that isn't a whole, valid settings
 * file.
 */
#include "platform/store/SettingsStore.h"

#include "support/Files.h"
#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using store::ReadResult;
using store::SettingsStore;

namespace
{
// GoogleTest builds a new fixture object for each test, so m_dir and m_path are not shared between
// tests. SetUp only names the file; the tests create whatever should stand there.
class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { m_path = (m_dir / "settings").string(); }

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it. Binary mode keeps them exactly as given.
    void WriteRaw(const std::string& bytes) const { std::ofstream(m_path, std::ios::binary) << bytes; }

    std::string ReadRaw() const { return testsupport::ReadText(m_path); }

    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TestFolder m_dir;
    std::string m_path;
};
}

TEST_F(SettingsStoreTest, KeepsEveryTypeAndAnyTextThroughTheFile)
{
    // Each piece could break a format of one line per value: spaces at either end could be
    // trimmed, and a raw newline would split the entry. The \\x41 is a backslash followed by x41,
    // which must come back as those four characters and not as "A".
    const std::string awkward =
        "  two leading spaces, a\nnewline, a\ttab, a \\ backslash, \\x41, "
        "\xc3\xa9t\xc3\xa9 and a trailing space ";
    const std::string longText(5000, 'x');
    SettingsStore written(m_path);
    written.SetNumber("bps", 320);
    written.SetNumber("min", INT32_MIN);
    written.SetNumber("max", INT32_MAX);
    written.SetText("awkward", awkward);
    written.SetText("empty", "");
    written.SetText("long", longText);
    // The variables must come back as written, not replaced by their values.
    written.SetExpandableText("folder", "$HOME/Music/${USER}");
    written.SetText("name with space", "v");
    ASSERT_TRUE(written.Write());

    SettingsStore read(m_path);
    ASSERT_EQ(read.Read(), ReadResult::Read);
    EXPECT_EQ(read.GetNumber("bps"), 320);
    EXPECT_EQ(read.GetNumber("min"), INT32_MIN);
    EXPECT_EQ(read.GetNumber("max"), INT32_MAX);
    EXPECT_EQ(read.GetText("awkward"), awkward);
    EXPECT_EQ(read.GetText("empty"), "");
    EXPECT_EQ(read.GetText("long"), longText);
    EXPECT_EQ(read.GetExpandableText("folder"), "$HOME/Music/${USER}");
    EXPECT_EQ(read.GetText("name with space"), "v");
    // The file stays one value to a line, whatever the texts hold.
    std::string raw = ReadRaw();
    // One header line and eight values make 9; the newline inside the awkward text must be
    // escaped, or there would be 10.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 9);
}

TEST_F(SettingsStoreTest, AValueAskedForWithAnotherTypeIsAbsent)
{
    SettingsStore written(m_path);
    written.SetNumber("n", 7);
    // The text "7" looks like a number, but the stored type decides, so GetNumber must not convert
    // it.
    written.SetText("t", "7");
    written.SetExpandableText("e", "$HOME");
    ASSERT_TRUE(written.Write());

    SettingsStore read(m_path);
    ASSERT_EQ(read.Read(), ReadResult::Read);
    EXPECT_FALSE(read.GetText("n"));
    EXPECT_FALSE(read.GetExpandableText("n"));
    EXPECT_FALSE(read.GetNumber("t"));
    EXPECT_FALSE(read.GetExpandableText("t"));
    EXPECT_FALSE(read.GetNumber("e"));
    EXPECT_FALSE(read.GetText("e"));
    EXPECT_FALSE(read.GetNumber("missing"));
}

// A file that is not ours reads as empty; in one of ours, a line that cannot
// be read costs only its own value (a name given twice, both of its lines).
// Either way the file stays as it is.
TEST_F(SettingsStoreTest, DamagedFilesKeepTheirReadableLinesAndStayUntouched)
{
    // An empty optional means the value must be absent. In the cut-short case "_o" has no newline
    // after it and could be the start of a longer text, so it is dropped while bps keeps 128. The
    // number 4294967296 is 2^32, which would wrap to 0 in 32 bits; it must be refused instead.
    // With bps given as 128 and then 320, neither wins. A carriage return before the newline
    // spoils its line as any raw control character does.
    const struct
    {
        const char* what;
        std::string bytes;
        std::optional<std::int32_t> bps; // what "bps" reads as
        std::optional<std::string> prefix;
    } cases[] = {
        {"empty file", "", {}, {}},
        {"another program's file", "[Settings]\nbps=128\n", {}, {}},
        {"binary bytes", std::string("\x00\xff\x13"
                                     "kestrune-settings 1\n",
                                     23),
         {}, {}},
        {"header only, no newline", "kestrune-settings 1", {}, {}},
        {"newer format", "kestrune-settings 2\nbps number 128\n", {}, {}},
        {"last line cut short", "kestrune-settings 1\nbps number 128\nPrefix text _o", 128, {}},
        {"number not a number", "kestrune-settings 1\nbps number 12x\nPrefix text _o\n", {}, "_o"},
        {"number out of range", "kestrune-settings 1\nPrefix text _o\nbps number 4294967296\n", {}, "_o"},
        {"empty number", "kestrune-settings 1\nbps number \nPrefix text _o\n", {}, "_o"},
        {"unknown type", "kestrune-settings 1\nbps dword 128\nPrefix text _o\n", {}, "_o"},
        {"no type", "kestrune-settings 1\nbps\nPrefix text _o\n", {}, "_o"},
        {"broken escape", "kestrune-settings 1\nPrefix text a\\qb\nbps number 320\n", 320, {}},
        {"short hex escape", "kestrune-settings 1\nPrefix text a\\x4\nbps number 320\n", 320, {}},
        {"line ends of another system", "kestrune-settings 1\nPrefix text _out\r\nbps number 320\n", 320, {}},
        {"raw control character", "kestrune-settings 1\nPrefix text _o\tut\nbps number 320\n", 320, {}},
        {"same name twice", "kestrune-settings 1\nbps number 128\nPrefix text _o\nbps number 320\n", {}, "_o"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteRaw(c.bytes);
        SettingsStore store(m_path);
        // Set in memory only, to show that even a damaged read clears what the store held before.
        store.SetNumber("stale", 1);
        EXPECT_EQ(store.Read(), ReadResult::Damaged);
        EXPECT_EQ(store.GetNumber("stale"), std::nullopt);
        EXPECT_EQ(store.GetNumber("bps"), c.bps);
        EXPECT_EQ(store.GetText("Prefix"), c.prefix);
        EXPECT_EQ(ReadRaw(), c.bytes);
    }
}

// A damaged file set aside never replaces one set aside before it.
TEST_F(SettingsStoreTest, FilesSetAsideAreNumbered)
{
    for (const char* bytes : {"first\n", "second\n", "third\n"})
    {
        WriteRaw(bytes);
        // A new store each time, so the next number has to come from the files already in the
        // folder.
        ASSERT_TRUE(SettingsStore(m_path).SetAside(".damaged").has_value());
        EXPECT_FALSE(fs::exists(m_path));
    }
    // The first file gets the bare suffix and numbering starts at 2.
    EXPECT_EQ(testsupport::ReadText(m_path + ".damaged"), "first\n");
    EXPECT_EQ(testsupport::ReadText(m_path + ".damaged.2"), "second\n");
    EXPECT_EQ(testsupport::ReadText(m_path + ".damaged.3"), "third\n");
}

TEST_F(SettingsStoreTest, ThingsThatAreNoFileDoNotHangOrCrashTheRead)
{
    // The same store reads every case in turn, so each result must reflect what stands at the path
    // now.
    SettingsStore store(m_path);
    EXPECT_EQ(store.Read(), ReadResult::Absent);

    fs::create_directory(m_path);
    EXPECT_EQ(store.Read(), ReadResult::Damaged);
    fs::remove(m_path);

    // A pipe in the file's place would block a plain open until a writer
    // came along.
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(store.Read(), ReadResult::Damaged);
    fs::remove(m_path);

    // The link exists but its target doesn't, which counts as no file rather than a damaged one.
    fs::create_symlink(m_dir / "nowhere", m_path);
    EXPECT_EQ(store.Read(), ReadResult::Absent);
}

TEST_F(SettingsStoreTest, WriteReplacesTheWholeFileAndLeavesNoTemporaryBehind)
{
    SettingsStore first(m_path);
    first.SetText("Prefix", "_first");
    first.SetNumber("bps", 96);
    ASSERT_TRUE(first.Write());

    // This store never reads the first one's file, so bps must vanish: a write replaces the
    // contents and doesn't merge with them.
    SettingsStore second(m_path);
    second.SetText("Prefix", "_second");
    ASSERT_TRUE(second.Write());

    SettingsStore read(m_path);
    ASSERT_EQ(read.Read(), ReadResult::Read);
    EXPECT_EQ(read.GetText("Prefix"), "_second");
    EXPECT_FALSE(read.GetNumber("bps"));
    // Any leftover temporary file in the folder would show up as a second entry.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings"});
}

TEST_F(SettingsStoreTest, WriteCreatesMissingFolders)
{
    // Neither "a" nor "b" exists yet, so Write has to make both levels.
    std::string deep = (m_dir / "a" / "b" / "settings").string();
    SettingsStore store(deep);
    store.SetNumber("bps", 1);
    ASSERT_TRUE(store.Write());
    SettingsStore read(deep);
    EXPECT_EQ(read.Read(), ReadResult::Read);
    EXPECT_EQ(read.GetNumber("bps"), 1);
}

TEST_F(SettingsStoreTest, AFailedWriteChangesNothing)
{
    // A folder in the file's place cannot be replaced by a rename.
    fs::create_directory(m_path);
    SettingsStore store(m_path);
    store.SetNumber("bps", 1);
    EXPECT_FALSE(store.Write());
    EXPECT_TRUE(fs::is_directory(m_path));
    // The failed write must also clear up after itself, leaving just the folder that blocked it.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings"});

    // A folder that cannot be made, because a file stands where its parent
    // should be (this holds for root too).
    std::ofstream(m_dir / "plain-file") << "x";
    SettingsStore blocked((m_dir / "plain-file" / "kestrune" / "settings").string());
    blocked.SetNumber("bps", 1);
    EXPECT_FALSE(blocked.Write());
    EXPECT_TRUE(fs::is_regular_file(m_dir / "plain-file"));
}

TEST(SettingsStorePath, LivesUnderTheUsersConfigFolder)
{
    // XDG_CONFIG_HOME must be set when this runs, because a std::string can't be built from the
    // null that getenv returns for an unset variable.
    std::string config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::DefaultPath(), config + "/kestrune/settings");
}
