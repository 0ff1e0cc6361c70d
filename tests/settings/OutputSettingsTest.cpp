/*
 * Checks how OutputSettings loads, validates and saves the user's output options through a real
 * settings file on disk. Most tests write a file with SettingsStore, construct an OutputSettings,
 * which loads in its constructor, and compare its fields; saved values are read back through a
 * fresh object or the raw store. The fixture clears the settings folder and the music folder
 * before each test, so a file or folder found later was made by that test. Further tests cover
 * damaged, linked and unwritable files, the move from an older key to a newer one, and the text
 * checks for folder and prefix.
 */
#include "settings/OutputSettings.h"

#include "platform/store/SettingsStore.h"

#include "support/Files.h"
#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using store::SettingsStore;

namespace
{
// Shares the default settings path and the music folder between tests. Both come from the
// environment, so the tests need HOME set, and the folders it leads to are deleted: run them only
// with a scratch environment.
class OutputSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = SettingsStore::DefaultPath();
        // Fatal on purpose: the removal below works on the parent of this path, and a fatal
        // failure in SetUp() skips the test body.
        ASSERT_FALSE(m_path.empty());
        // The whole folder goes, not just the file, so that kept-aside copies and links from an
        // earlier test vanish too.
        fs::remove_all(fs::path(m_path).parent_path());
        m_music = fs::path(std::getenv("HOME")) / "Music";
        // Removed so that a test can tell whether loading made the folder.
        fs::remove_all(m_music);
    }

    // Writes a settings file that holds what `fill` puts in.
    void Store(const std::function<void(SettingsStore&)>& fill) const
    {
        // The store is filled without a Read() first, so values of an earlier file are not carried
        // over.
        SettingsStore stored(m_path);
        fill(stored);
        ASSERT_TRUE(stored.Write());
    }

    std::string m_path;
    fs::path m_music;
};

// The four fields a load is compared with. Rows fill it by position, so the order of the members
// matters.
struct Expected
{
    int bps;
    int folderChoose;
    std::optional<std::string> folder; // none: the music folder
    std::string prefix;
};

// Uses non-fatal checks, so one wrong field does not hide the others and callers go on to their
// cleanup. The music folder is passed in because it is known only at run time; it stands in
// wherever a row names no folder.
void ExpectFields(const OutputSettings& s, const Expected& e, const fs::path& music)
{
    EXPECT_EQ(s.m_nBps, e.bps);
    EXPECT_EQ(s.m_nFolderChoose, e.folderChoose);
    EXPECT_EQ(s.m_strSpecFolder, e.folder.value_or(music.string()));
    EXPECT_EQ(s.m_strPrefix, e.prefix);
}
}

TEST_F(OutputSettingsTest, LoadsDefaultsInPlaceOfAbsentAndUnusableValues)
{
    // Each row changes one thing and expects the defaults 128, 1, music folder and "_out" in the
    // rest. Bitrates are accepted from 8 to 320: 7 and 321 fall back to 128, while 160 is kept
    // although the page does not list it. A value stored under the wrong type counts as absent.
    const struct
    {
        const char* what;
        std::function<void(SettingsStore&)> fill; // null: no settings file at all
        Expected expected;
    } cases[] = {
        {"no settings file", nullptr, {128, 1, std::nullopt, "_out"}},
        {"a file without values", [](SettingsStore&) {}, {128, 1, std::nullopt, "_out"}},
        {"bps 0", [](SettingsStore& s) { s.SetNumber("bps", 0); }, {128, 1, std::nullopt, "_out"}},
        {"bps -1", [](SettingsStore& s) { s.SetNumber("bps", -1); }, {128, 1, std::nullopt, "_out"}},
        {"bps 7, below every MP3 bitrate",
         [](SettingsStore& s) { s.SetNumber("bps", 7); },
         {128, 1, std::nullopt, "_out"}},
        {"bps 8, the lowest", [](SettingsStore& s) { s.SetNumber("bps", 8); }, {8, 1, std::nullopt, "_out"}},
        {"bps 320, the highest", [](SettingsStore& s) { s.SetNumber("bps", 320); }, {320, 1, std::nullopt, "_out"}},
        {"bps 321, above every MP3 bitrate",
         [](SettingsStore& s) { s.SetNumber("bps", 321); },
         {128, 1, std::nullopt, "_out"}},
        {"bps of a billion", [](SettingsStore& s) { s.SetNumber("bps", 1000000000); }, {128, 1, std::nullopt, "_out"}},
        {"bps 160, not in the page's list",
         [](SettingsStore& s) { s.SetNumber("bps", 160); },
         {160, 1, std::nullopt, "_out"}},
        {"FolderChoose 0", [](SettingsStore& s) { s.SetNumber("FolderChoose", 0); }, {128, 0, std::nullopt, "_out"}},
        {"FolderChoose 4", [](SettingsStore& s) { s.SetNumber("FolderChoose", 4); }, {128, 4, std::nullopt, "_out"}},
        {"empty SpecFolder", [](SettingsStore& s) { s.SetText("SpecFolder", ""); }, {128, 1, std::nullopt, "_out"}},
        {"empty Prefix", [](SettingsStore& s) { s.SetText("Prefix", ""); }, {128, 1, std::nullopt, "_out"}},
        {"bps stored as a text", [](SettingsStore& s) { s.SetText("bps", "160"); }, {128, 1, std::nullopt, "_out"}},
        {"FolderChoose stored as a text",
         [](SettingsStore& s) { s.SetText("FolderChoose", "0"); },
         {128, 1, std::nullopt, "_out"}},
        {"SpecFolder stored as a number",
         [](SettingsStore& s) { s.SetNumber("SpecFolder", 5); },
         {128, 1, std::nullopt, "_out"}},
        {"Prefix stored as a number",
         [](SettingsStore& s) { s.SetNumber("Prefix", 5); },
         {128, 1, std::nullopt, "_out"}},
        // Texts the sheet would refuse: a hand-edited file cannot send outputs elsewhere.
        {"relative SpecFolder",
         [](SettingsStore& s) { s.SetText("SpecFolder", "Music/out"); },
         {128, 1, std::nullopt, "_out"}},
        {"SpecFolder starting with $HOME",
         [](SettingsStore& s) { s.SetExpandableText("SpecFolder", "$HOME/Music"); },
         {128, 1, std::nullopt, "_out"}},
        {"SpecFolder with a newline",
         [](SettingsStore& s) { s.SetText("SpecFolder", "/srv/a\nb"); },
         {128, 1, std::nullopt, "_out"}},
        {"SpecFolder with DEL",
         [](SettingsStore& s) { s.SetText("SpecFolder", "/srv/a\x7f"); },
         {128, 1, std::nullopt, "_out"}},
        {"SpecFolder with a C1 control",
         [](SettingsStore& s) {
             // The literal is split because a hex escape takes in all hex digits that follow:
             // joined, \x9b31 would be read as one escape. The bytes c2 9b are the UTF-8 form of
             // the control character U+009B.
             s.SetText("SpecFolder",
                       "/srv/\xc2\x9b"
                       "31m");
         },
         {128, 1, std::nullopt, "_out"}},
        {"Prefix with a slash",
         [](SettingsStore& s) { s.SetText("Prefix", "/../../x"); },
         {128, 1, std::nullopt, "_out"}},
        {"Prefix with a tab", [](SettingsStore& s) { s.SetText("Prefix", "_\tout"); }, {128, 1, std::nullopt, "_out"}},
        {"Prefix with an escape",
         [](SettingsStore& s) { s.SetText("Prefix", "\x1b[2J"); },
         {128, 1, std::nullopt, "_out"}},
        {"usable texts next to a bad one",
         [](SettingsStore& s) {
             // Accented letters and a no-break space are not controls, so this folder is kept byte
             // for byte.
             s.SetText("SpecFolder", "/srv/\xc3\xa9t\xc3\xa9 \xc2\xa0out");
             // The control byte spoils the prefix alone. Fields are judged one by one, so the
             // prefix falls back to "_out" while the folder beside it still loads.
             s.SetText("Prefix", "a\x01");
         },
         {128, 1, "/srv/\xc3\xa9t\xc3\xa9 \xc2\xa0out", "_out"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rows must not see each other's file or music folder; the first row also relies on no
        // file being there.
        fs::remove_all(fs::path(m_path).parent_path());
        fs::remove_all(m_music);
        if (c.fill)
            Store(c.fill);
        // Taken before the load, to prove below that loading leaves the bytes as they were.
        std::string before = c.fill ? testsupport::ReadText(m_path) : "";

        OutputSettings settings;
        ExpectFields(settings, c.expected, m_music);
        // Falling back to the music folder also creates it. The row with a folder of its own makes
        // no claim about it.
        if (!c.expected.folder)
        {
            EXPECT_TRUE(fs::is_directory(m_music));
        }
        // Loading never writes: no file appears and none is changed.
        EXPECT_EQ(fs::exists(m_path), static_cast<bool>(c.fill));
        if (c.fill)
        {
            EXPECT_EQ(testsupport::ReadText(m_path), before);
        }
    }
}

TEST_F(OutputSettingsTest, EveryValueSavesAndLoadsBackUnchanged)
{
    // Values at the edges: the lowest and highest bitrate, a folder and a prefix of 1000 bytes
    // each, UTF-8, spaces, quotes and backslashes. A backslash is an ordinary character here, so
    // "_\\" is a valid prefix, and it must survive whatever escaping the file uses.
    const Expected records[] = {
        {320, 0, "/srv/converted", "-mp3"},
        {8, 1, "/home/u/M\xc3\xbasica/folder with spaces", " (copy) \xc3\xa9"},
        {192, 7, std::string("/") + std::string(999, 'f'), std::string(1000, 'p')},
        {64, 0, "/folder\\with a backslash and \"quotes\"", "_\\"},
    };
    for (const Expected& r : records)
    {
        // Cut to 40 bytes so that the 1000-byte folder does not flood a failure message.
        SCOPED_TRACE(r.folder->substr(0, 40));
        OutputSettings saved;
        saved.m_nBps = r.bps;
        saved.m_nFolderChoose = r.folderChoose;
        saved.m_strSpecFolder = *r.folder;
        saved.m_strPrefix = r.prefix;
        ASSERT_TRUE(saved.Save());

        // A second object, so the values can only have come from the file.
        OutputSettings loaded;
        ExpectFields(loaded, r, m_music);
    }
}

TEST_F(OutputSettingsTest, SaveKeepsOtherValuesOfTheFile)
{
    // A key OutputSettings does not know. Save() has to merge its values into the existing file;
    // writing a new one from its own fields would lose this key.
    Store([](SettingsStore& s) { s.SetText("SomethingElse", "kept"); });
    OutputSettings settings;
    settings.m_nBps = 256;
    ASSERT_TRUE(settings.Save());

    SettingsStore stored(m_path);
    ASSERT_EQ(stored.Read(), store::ReadResult::Read);
    EXPECT_EQ(stored.GetText("SomethingElse"), "kept");
    EXPECT_EQ(stored.GetNumber("bps"), 256);
    // Fields left alone are written too, with the defaults they loaded as, so the music folder
    // ends up in the file as a full path.
    EXPECT_EQ(stored.GetNumber("FolderChoose"), 1);
    EXPECT_EQ(stored.GetText("SpecFolder"), m_music.string());
    EXPECT_EQ(stored.GetText("Prefix"), "_out");
}

TEST_F(OutputSettingsTest, EnvironmentReferencesStayUnexpanded)
{
    Store([](SettingsStore& s) {
        // Starts with a slash and so passes the check for an absolute folder, unlike
        // "$HOME/Music". The references inside are plain characters, even when stored as
        // expandable text.
        s.SetExpandableText("SpecFolder", "/srv/$HOME/Music/${USER}%USERPROFILE%");
        s.SetText("Prefix", "_$HOME");
    });
    OutputSettings settings;
    EXPECT_EQ(settings.m_strSpecFolder, "/srv/$HOME/Music/${USER}%USERPROFILE%");
    EXPECT_EQ(settings.m_strPrefix, "_$HOME");
}

TEST_F(OutputSettingsTest, ADamagedFileLoadsAsDefaultsAndIsKeptAsideBySave)
{
    fs::create_directories(fs::path(m_path).parent_path());
    const char bytes[] = "kestrune-settings 1\nbps number 3\x00\x01\x02 broken";
    // The length is given because the bytes hold a zero, at which a string built from the pointer
    // alone would stop. The minus one drops the literal's own terminator.
    const std::string garbage(bytes, sizeof bytes - 1);
    // The stream is a temporary, closed and flushed at the end of this statement, before the
    // settings are loaded.
    std::ofstream(m_path, std::ios::binary) << garbage;

    OutputSettings settings;
    ExpectFields(settings, {128, 1, std::nullopt, "_out"}, m_music);
    // The constructor gives defaults without reporting trouble; Load() is what tells a damaged
    // file from a good one. Neither touches the file.
    EXPECT_FALSE(settings.Load());
    EXPECT_EQ(testsupport::ReadText(m_path), garbage);

    settings.m_nBps = 224;
    ASSERT_TRUE(settings.Save());
    const std::string aside = m_path + ".damaged";
    // The damaged bytes move aside only when a save needs the place, and the object that saved
    // reports where they went.
    EXPECT_EQ(settings.DamagedFileKeptAs(), aside);
    EXPECT_EQ(testsupport::ReadText(aside), garbage);
    OutputSettings reloaded;
    EXPECT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.m_nBps, 224);

    // Said once: the next save finds a good file.
    reloaded.m_nBps = 256;
    ASSERT_TRUE(reloaded.Save());
    EXPECT_EQ(reloaded.DamagedFileKeptAs(), "");
    // The second save must not overwrite the copy with the good file it replaced.
    EXPECT_EQ(testsupport::ReadText(aside), garbage);
}

// A settings file kept elsewhere (a dotfiles folder) and linked into place
// stays linked: the save replaces the file the link leads to.
TEST_F(OutputSettingsTest, ALinkedSettingsFileIsReplacedAtItsTarget)
{
    const fs::path real = fs::path(std::getenv("TMPDIR")) / "dotfiles" / "kestrune-settings";
    fs::remove_all(real.parent_path());
    fs::create_directories(real.parent_path());
    fs::create_directories(fs::path(m_path).parent_path());
    fs::remove(m_path);
    // The link dangles at first, since only the target's folder exists. The first save has to
    // create the file at the far end.
    fs::create_symlink(real, m_path);
    for (int bps : {192, 256}) // the first save makes the target, the second replaces it
    {
        OutputSettings settings;
        settings.m_nBps = bps;
        ASSERT_TRUE(settings.Save());
        // A save that renamed a new file over m_path would turn the link into a plain file, and
        // these two checks would fail.
        EXPECT_TRUE(fs::is_symlink(m_path));
        EXPECT_EQ(fs::read_symlink(m_path), real);
        // Reads the target directly, while the next check loads through the link.
        EXPECT_EQ(SettingsStore(real.string()).Read(), store::ReadResult::Read);
        EXPECT_EQ(OutputSettings().m_nBps, bps);
    }
    fs::remove(m_path);
}

TEST_F(OutputSettingsTest, AConfigFolderThatCannotBeMadeGivesDefaultsAndSavesNothing)
{
    // A plain file where the config folder should be: no user, root
    // included, can create a folder below it.
    fs::path blocker = fs::path(std::getenv("TMPDIR")) / "blocker";
    std::ofstream(blocker) << "not a folder";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string, because the pointer from getenv() may no longer be valid once setenv()
    // changes the variable.
    std::string restore = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);

    OutputSettings settings;
    ExpectFields(settings, {128, 1, std::nullopt, "_out"}, m_music);
    settings.m_nBps = 320;
    // The failure must come back as false; the defaults loaded above remain usable without a file.
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(testsupport::ReadText(blocker), "not a folder");

    setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    fs::remove(blocker);
}

TEST_F(OutputSettingsTest, AReadOnlyConfigFolderKeepsTheOldSettings)
{
    Store([](SettingsStore& s) {
        s.SetNumber("bps", 96);
        s.SetNumber("FolderChoose", 0);
        s.SetText("SpecFolder", "/srv/out");
        s.SetText("Prefix", "_old");
    });
    fs::path folder = fs::path(m_path).parent_path();
    // Both the file and its folder lose write permission: the first stops writing in place, the
    // second stops creating or renaming a file beside it. Read and search rights stay for others,
    // so the child can still load after it switches user.
    fs::permissions(m_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string before = testsupport::ReadText(m_path);

    // Root may write anywhere, so the record runs in a child process that,
    // when it starts as root, becomes an ordinary user first.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The group goes first, since a process that has given up root may no longer change it.
        // The child leaves through _exit(), which skips the exit handlers and buffered output it
        // shares with the test runner.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        OutputSettings settings;
        if (settings.m_nBps != 96 || settings.m_nFolderChoose != 0 || settings.m_strSpecFolder != "/srv/out" ||
            settings.m_strPrefix != "_old")
            _exit(1);
        settings.m_nBps = 320;
        settings.m_strPrefix = "_new";
        // Success for the child is a Save() that returns false, so a true result exits with 2.
        _exit(settings.Save() ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: old settings not loaded, 2: Save() claimed success, 3: no user switch";

    // Write permission comes back before the checks, so that later clean-up can empty the folder
    // even if one of them fails.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(testsupport::ReadText(m_path), before);
    // Only the settings file itself may be left, hence one entry.
    std::vector<fs::path> entries(fs::directory_iterator(folder), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 1u) << "a temporary file was left behind";
}

TEST_F(OutputSettingsTest, FileSwitchesAndThreadCountLoadWithTheirDefaults)
{
    // What each field loads as: existing files, copy tags, keep dates,
    // portable names, check outputs, threads.
    struct Loaded
    {
        // The rows and the value read below fill these by position, so all must keep this order.
        int existing, copyTags, keepDates, portable, check, threads;
        bool operator==(const Loaded&) const = default;
    };
    // Checking outputs is the one switch that is on by default; a stored 0 is needed to turn it
    // off.
    constexpr Loaded kDefaults{0, 0, 0, 0, 1, 0};
    const struct
    {
        const char* what;
        std::function<void(SettingsStore&)> fill;
        Loaded loaded;
    } cases[] = {
        {"absent", [](SettingsStore&) {}, kDefaults},
        {"all on",
         [](SettingsStore& s) {
             s.SetNumber("ExistingFiles", 2);
             s.SetNumber("CopyTags", 1);
             s.SetNumber("KeepDates", 1);
             s.SetNumber("PortableNames", 1);
             s.SetNumber("CheckOutputs", 1);
             s.SetNumber("EncodeThreads", 3);
         },
         {2, 1, 1, 1, 1, 3}},
        {"all off",
         [](SettingsStore& s) {
             s.SetNumber("ExistingFiles", 0);
             s.SetNumber("CopyTags", 0);
             s.SetNumber("KeepDates", 0);
             s.SetNumber("PortableNames", 0);
             s.SetNumber("CheckOutputs", 0);
             s.SetNumber("EncodeThreads", 0);
         },
         {0, 0, 0, 0, 0, 0}},
        {"replace", [](SettingsStore& s) { s.SetNumber("ExistingFiles", 1); }, {1, 0, 0, 0, 1, 0}},
        {"the older switch on", [](SettingsStore& s) { s.SetNumber("ReplaceExisting", 1); }, {1, 0, 0, 0, 1, 0}},
        {"the older switch off", [](SettingsStore& s) { s.SetNumber("ReplaceExisting", 0); }, kDefaults},
        {"the newer key wins",
         [](SettingsStore& s) {
             // Alone, this key would load as 1. With ExistingFiles also present, the result is 2.
             s.SetNumber("ReplaceExisting", 1);
             s.SetNumber("ExistingFiles", 2);
         },
         {2, 0, 0, 0, 1, 0}},
        {"values out of range",
         [](SettingsStore& s) {
             s.SetNumber("ExistingFiles", 3);
             s.SetNumber("ReplaceExisting", 2);
             s.SetNumber("CopyTags", -1);
             s.SetNumber("KeepDates", 2);
             s.SetNumber("PortableNames", 7);
             // Falls back to 1, not to 0: a bad value restores the default and does not count as
             // off.
             s.SetNumber("CheckOutputs", -1);
         },
         kDefaults},
        {"older switch out of range", [](SettingsStore& s) { s.SetNumber("ReplaceExisting", 2); }, kDefaults},
        {"stored as texts",
         [](SettingsStore& s) {
             // Each text would change its field if it were parsed as a number, such as "0" for the
             // outputs check, so getting the defaults proves the texts are ignored.
             s.SetText("ExistingFiles", "1");
             s.SetText("CopyTags", "1");
             s.SetText("KeepDates", "1");
             s.SetText("CheckOutputs", "0");
             s.SetText("EncodeThreads", "4");
         },
         kDefaults},
        {"negative thread count", [](SettingsStore& s) { s.SetNumber("EncodeThreads", -4); }, kDefaults},
        {"largest thread count", [](SettingsStore& s) { s.SetNumber("EncodeThreads", 1024); }, {0, 0, 0, 0, 1, 1024}},
        {"absurd thread count", [](SettingsStore& s) { s.SetNumber("EncodeThreads", 1025); }, kDefaults},
        {"huge thread count", [](SettingsStore& s) { s.SetNumber("EncodeThreads", 2147483647); }, kDefaults},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(m_path).parent_path());
        Store(c.fill);

        OutputSettings settings;
        const Loaded loaded{settings.m_nExistingFiles, settings.m_nCopyTags,     settings.m_nKeepDates,
                            settings.m_nPortableNames, settings.m_nCheckOutputs, settings.m_nEncodeThreads};
        EXPECT_EQ(loaded, c.loaded);
    }
}

TEST_F(OutputSettingsTest, FileSwitchesAndThreadCountSaveAndLoadBack)
{
    // The first two records set opposite switches, so two neighbouring fields swapped in saving or
    // loading would show up.
    const struct
    {
        int existing, copyTags, keepDates, portable, check, threads;
    } records[] = {{1, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 2}, {2, 1, 1, 1, 1, 8}, {0, 0, 0, 0, 0, 0}};
    // Index i pairs a key with the same place in values and loadedValues; a new field must be
    // added to all three and to the loop bounds.
    const char* const keys[] = {"ExistingFiles", "CopyTags",     "KeepDates",
                                "PortableNames", "CheckOutputs", "EncodeThreads"};
    for (const auto& r : records)
    {
        const int values[] = {r.existing, r.copyTags, r.keepDates, r.portable, r.check, r.threads};
        SCOPED_TRACE(testing::Message() << r.existing << r.copyTags << r.keepDates << r.portable << r.check
                                        << r.threads);
        // A file of the older program: its switch is read once, then goes.
        Store([](SettingsStore& s) { s.SetNumber("ReplaceExisting", 1); });
        OutputSettings saved;
        // The old switch stands in while the newer key is absent. In the third record this also
        // needs Store() to have replaced the file, because the ExistingFiles 0 saved by the second
        // would otherwise win.
        EXPECT_EQ(saved.m_nExistingFiles, 1);
        saved.m_nExistingFiles = r.existing;
        saved.m_nCopyTags = r.copyTags;
        saved.m_nKeepDates = r.keepDates;
        saved.m_nPortableNames = r.portable;
        saved.m_nCheckOutputs = r.check;
        saved.m_nEncodeThreads = r.threads;
        ASSERT_TRUE(saved.Save());

        SettingsStore stored(m_path);
        ASSERT_EQ(stored.Read(), store::ReadResult::Read);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(stored.GetNumber(keys[i]), values[i]) << keys[i];
        // Saving writes ExistingFiles and drops the old key, so the choice is held in one place.
        EXPECT_FALSE(stored.GetNumber("ReplaceExisting"));

        OutputSettings loaded;
        const int loadedValues[] = {loaded.m_nExistingFiles, loaded.m_nCopyTags,     loaded.m_nKeepDates,
                                    loaded.m_nPortableNames, loaded.m_nCheckOutputs, loaded.m_nEncodeThreads};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(loadedValues[i], values[i]) << keys[i];
    }
}

TEST_F(OutputSettingsTest, AGivenFolderStandsForTheStoredOneAndMakesNoMusicFolder)
{
    // Must come before the default construction below, which creates the music folder.
    const OutputSettings given("/given/folder");
    EXPECT_EQ(given.m_strSpecFolder, "/given/folder");
    EXPECT_FALSE(fs::exists(m_music));

    // Without one, the default is the music folder, made when missing.
    const OutputSettings stored;
    EXPECT_EQ(stored.m_strSpecFolder, m_music.string());
    EXPECT_TRUE(fs::is_directory(m_music));
}

TEST_F(OutputSettingsTest, CheckNamesTheFieldOfATextThatCannotBeUsed)
{
    // Tells for each text whether it can serve as folder and as prefix. A folder must start with a
    // slash, a prefix must contain none, and neither may hold control characters: "~music" is a
    // fine prefix, "~/Music" is neither. Empty passes both checks, though loading replaces it with
    // the default.
    const struct
    {
        const char* text;
        bool folderOk;
        bool prefixOk;
    } cases[] = {
        {"", true, true},
        {"/srv/out", true, false},
        {"/", true, false},
        {"_out", false, true},
        {"out/", false, false},
        {"./out", false, false},
        {"~/Music", false, false},
        {"~music", false, true},
        {"/srv/with space \xc3\xa9", true, false},
        {" \xc3\xa9", false, true},
        {"/a\tb", false, false},
        {"a\nb", false, false},
        {"/a\rb", false, false},
        {"/a\x7f", false, false},
        {"/a\xc2\x85", false, false}, // NEL
        {"/a\xc2\xa0", true, false},  // no-break space is printable
        {"a\xc2", false, true},       // a cut sequence is no control
    };
    for (const auto& c : cases)
    {
        // Printed with escapes, so control characters do not reach the terminal raw.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // Both checks return a message for a text they refuse and nothing for one they accept, so
        // an empty result means the text is usable.
        const auto folder = OutputSettings::CheckSpecFolder(c.text);
        const auto prefix = OutputSettings::CheckPrefix(c.text);
        EXPECT_EQ(!folder, c.folderOk);
        EXPECT_EQ(!prefix, c.prefixOk);
        // The message has to name its field, so that the user can tell which of the two texts to
        // correct.
        if (folder)
        {
            EXPECT_NE(folder->find("output folder"), std::string::npos) << *folder;
        }
        if (prefix)
        {
            EXPECT_NE(prefix->find("prefix name"), std::string::npos) << *prefix;
        }
    }
}
