#include "convert/output/TempFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/IsolatedEnvironment.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{
class ScopedTmpdir
{
public:
    explicit ScopedTmpdir(const std::string& value) : m_old(std::getenv("TMPDIR"))
    {
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir() { setenv("TMPDIR", m_old.c_str(), 1); }

private:
    std::string m_old;
};

void Touch(const std::string& path)
{
    std::ofstream(path) << "RIFF";
}
}

TEST(TempFiles, PathsAreUniqueInTmpdirAndListedInOrder)
{
    const fs::path tmp = std::getenv("TMPDIR");
    // The program's name and this process's token, then a UUID.
    const std::regex name("kestrune-" + TempFileToken() +
                          "-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.wav");
    ASSERT_TRUE(std::regex_match(TempFileToken(), std::regex("[0-9a-f]{32}")));
    CTempFileList list;
    std::vector<std::string> made;
    for (int i = 0; i < 1000; ++i)
    {
        std::string path;
        ASSERT_TRUE(MakeTempFilePath(list, path));
        ASSERT_EQ(fs::path(path).parent_path(), tmp) << path;
        ASSERT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
        made.push_back(path);
    }
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
    EXPECT_EQ(list.Paths(), made);
    // Making a path creates no file.
    EXPECT_FALSE(fs::exists(made.front()));
}

TEST(TempFiles, AFolderThatCannotTakeFilesMakesNoPath)
{
    const fs::path tmp = std::getenv("TMPDIR");
    std::ofstream(tmp / "plain-file") << "x";
    for (const std::string& bad : {(tmp / "missing").string(), (tmp / "plain-file").string()})
    {
        SCOPED_TRACE(bad);
        ScopedTmpdir env(bad);
        CTempFileList list;
        std::string path = "the path from before";
        EXPECT_FALSE(MakeTempFilePath(list, path));
        EXPECT_EQ(path, "the path from before");
        EXPECT_EQ(list.Size(), 0u);
    }
}

TEST(TempFiles, OneFileIsDeletedAsSoonAsItsTurnEnds)
{
    CTempFileList list;
    std::string first, second, third;
    ASSERT_TRUE(MakeTempFilePath(list, first));
    ASSERT_TRUE(MakeTempFilePath(list, second));
    ASSERT_TRUE(MakeTempFilePath(list, third));
    Touch(first);
    Touch(second);
    Touch(third);

    EXPECT_TRUE(DeleteTempFile(list, second));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(third));
    EXPECT_EQ(list.Paths(), (std::vector<std::string>{first, third}));

    // Second calls, empty paths and files that the list never made are
    // left alone.
    EXPECT_FALSE(DeleteTempFile(list, second));
    EXPECT_FALSE(DeleteTempFile(list, ""));
    const std::string stranger = (fs::path(std::getenv("TMPDIR")) / "not-ours.tmp").string();
    Touch(stranger);
    EXPECT_FALSE(DeleteTempFile(list, stranger));
    EXPECT_TRUE(fs::exists(stranger));

    // A listed file that was never written (a decode that failed early)
    // still leaves the list.
    fs::remove(third);
    EXPECT_TRUE(DeleteTempFile(list, third));
    EXPECT_EQ(list.Paths(), std::vector<std::string>{first});
}

TEST(TempFiles, TwoThreadsMakeAndDeleteInOneList)
{
    CTempFileList list;
    auto work = [&list] {
        for (int i = 0; i < 200; ++i)
        {
            std::string path;
            if (!MakeTempFilePath(list, path))
                return;
            if (i % 2)
                DeleteTempFile(list, path);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(list.Size(), 200u);
}

namespace
{
// Runs the child program and returns the temporary paths it printed.
std::vector<std::string> RunChild(const std::string& mode, int& status)
{
    const testsupport::Outcome run = testsupport::RunProgram(TEMP_FILES_EXIT_CHILD, {mode});
    status = run.status;
    std::vector<std::string> paths;
    std::istringstream out(run.out);
    for (std::string path; std::getline(out, path);)
        paths.push_back(path);
    return paths;
}
}

namespace
{
// The lock file of the process that made a temporary file of ours:
// $TMPDIR/kestrune-<token>.lock, the token being the 32 digits after
// "kestrune-" in the file's name.
fs::path LockInTmpdir(const fs::path& file)
{
    const std::string name = file.filename().string();
    const std::size_t at = name.find("kestrune-");
    return fs::path(std::getenv("TMPDIR")) / ("kestrune-" + name.substr(at + 9, 32) + ".lock");
}

bool SomeoneHolds(const fs::path& lock)
{
    int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A child that made two temporary WAVs and a hidden output in `folder`, and
// holds its lock until it is killed.
class HoldingChild
{
public:
    explicit HoldingChild(const fs::path& folder)
    {
        const std::string command = "exec " + std::string(TEMP_FILES_EXIT_CHILD) + " hold '" + folder.string() + "'";
        m_out = popen(command.c_str(), "r");
        std::vector<std::string> lines;
        char line[4096];
        while (m_out && lines.size() < 4 && std::fgets(line, sizeof line, m_out))
        {
            lines.emplace_back(line);
            lines.back().pop_back();
        }
        if (lines.size() == 4)
        {
            m_pid = std::stoi(lines[0]);
            files.assign(lines.begin() + 1, lines.end());
        }
    }
    ~HoldingChild() { Kill(); }

    void Kill()
    {
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
        m_pid = -1;
        if (m_out)
            pclose(m_out);
        m_out = nullptr;
    }

    std::vector<fs::path> files; // two WAVs, then the hidden output

private:
    FILE* m_out = nullptr;
    pid_t m_pid = -1;
};
}

TEST(TempFiles, TheExitSweepDeletesWhatIsStillListed)
{
    for (const char* mode : {"exit", "return"})
    {
        SCOPED_TRACE(mode);
        int status = -1;
        std::vector<std::string> paths = RunChild(mode, status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(paths.size(), 3u);
        for (const std::string& path : paths)
            EXPECT_FALSE(fs::exists(path)) << path;
        // The lock file goes with them.
        EXPECT_FALSE(fs::exists(LockInTmpdir(paths[0])));
    }
}

TEST(TempFiles, WithoutExitHandlersTheFilesStay)
{
    // Shows that the sweep, and nothing else, deletes them above.
    SweepStaleTempFiles(); // what earlier runs of this test left
    int status = -1;
    std::vector<std::string> paths = RunChild("_exit", status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[1])); // deleted when its turn ended
    EXPECT_TRUE(fs::exists(paths[2]));
    const fs::path lock = LockInTmpdir(paths[0]);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(SomeoneHolds(lock));

    // What a later start does about them.
    EXPECT_EQ(SweepStaleTempFiles(), 2u);
    for (const std::string& path : paths)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(lock));
}

TEST(TempFiles, ThisProcessHoldsItsLockForItsWholeLife)
{
    std::string path;
    ASSERT_TRUE(MakeTempFilePath(TempFileList(), path));
    const fs::path lock = fs::path(std::getenv("TMPDIR")) / (TempFileTag() + ".lock");
    EXPECT_EQ(LockInTmpdir(path), lock);
    EXPECT_TRUE(SomeoneHolds(lock));
    EXPECT_TRUE(SomeoneHolds(lock)); // a look does not take it away
    DeleteTempFile(TempFileList(), path);
}

TEST(TempFiles, AStartRemovesOnlyTheFilesOfProcessesThatAreGone)
{
    const fs::path tmp = fs::path(std::getenv("TMPDIR")) / "sweep-tmp";
    const fs::path out = fs::path(std::getenv("TMPDIR")) / "sweep-out";
    for (const fs::path& folder : {tmp, out})
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ScopedTmpdir env(tmp.string());

    // Ours, from this process, which is alive.
    std::string own;
    ASSERT_TRUE(MakeTempFilePath(TempFileList(), own));
    Touch(own);

    HoldingChild killed(out), living(out);
    ASSERT_EQ(killed.files.size(), 3u);
    ASSERT_EQ(living.files.size(), 3u);
    EXPECT_EQ(killed.files[2].parent_path(), out);
    killed.Kill();

    // Ours by name, but without a lock file here: gone too once it has not
    // changed for a day; a newer one may belong to a living process whose
    // lock a cleaner of the temporary folder removed, or whose temporary
    // folder is another (a hidden output of a per-job temporary folder).
    const std::string orphanToken(32, 'a');
    const fs::path orphan = tmp / ("kestrune-" + orphanToken + "-1.wav");
    const fs::path orphanOutput = out / (".old.mp3.kestrune-" + std::string(32, 'f') + "-1");
    for (const fs::path& path : {orphan, orphanOutput})
    {
        Touch(path);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(25));
    }
    const fs::path youngOrphan = tmp / ("kestrune-" + std::string(32, 'e') + "-1.wav");
    Touch(youngOrphan);
    fs::last_write_time(youngOrphan, fs::file_time_type::clock::now() - std::chrono::hours(23));

    // Not ours, or not a file: left alone. So is a newer hidden output whose
    // lock is not in this temporary folder: its process may use another one.
    const fs::path victim = out / "victim.mp3";
    Touch(victim);
    const std::vector<fs::path> strangers = {
        tmp / "kestrune-nothex-1.wav",
        tmp / "other.wav",
        youngOrphan,
        tmp / ("kestrune-" + std::string(31, 'b') + "-1.wav"),
        out / ".song.mp3.kestrune-xyz-1",
        out / "song.mp3",
        out / ("song.mp3.kestrune-" + orphanToken + "-1"),
        out / (".song.mp3.kestrune-" + orphanToken + "-1"),
    };
    for (const fs::path& stranger : strangers)
        if (!fs::exists(stranger))
            Touch(stranger);
    const fs::path link = tmp / ("kestrune-" + std::string(32, 'c') + "-1.wav");
    fs::create_symlink(victim, link);
    const fs::path folder = out / (".x.mp3.kestrune-" + std::string(32, 'd') + "-1");
    fs::create_directory(folder);

    // The killed process noted the output folder in its lock file: the
    // sweep finds its hidden output there without being told.
    EXPECT_EQ(SweepStaleTempFiles(), 5u);

    for (const fs::path& path : killed.files)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(LockInTmpdir(killed.files[0])));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(fs::exists(orphanOutput));
    for (const fs::path& path : living.files)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(SomeoneHolds(LockInTmpdir(living.files[0])));
    EXPECT_TRUE(fs::exists(own));
    for (const fs::path& stranger : strangers)
        EXPECT_TRUE(fs::exists(stranger)) << stranger;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::is_directory(folder));

    // Once the other process is gone as well, its files go at the next start.
    living.Kill();
    EXPECT_EQ(SweepStaleTempFiles(), 3u);
    for (const fs::path& path : living.files)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(LockInTmpdir(living.files[0])));
    EXPECT_TRUE(fs::exists(own));
    DeleteTempFile(TempFileList(), own);
}

// A killed process's output folder that cannot be reached at the next start
// (a share not mounted) keeps its lock and notes, and its hidden output goes
// at a start once the folder is back.
TEST(TempFiles, ALockOutlivesAStartThatCannotReachItsOutputFolder)
{
    const fs::path tmp = fs::path(std::getenv("TMPDIR")) / "sweep-tmp";
    const fs::path out = fs::path(std::getenv("TMPDIR")) / "sweep-out";
    const fs::path away = fs::path(std::getenv("TMPDIR")) / "sweep-away";
    for (const fs::path& folder : {tmp, out, away})
        fs::remove_all(folder);
    fs::create_directories(tmp);
    fs::create_directories(out);
    ScopedTmpdir env(tmp.string());

    HoldingChild killed(out);
    ASSERT_EQ(killed.files.size(), 3u);
    killed.Kill();
    const fs::path lock = LockInTmpdir(killed.files[0]);
    const fs::path hidden = killed.files[2];

    fs::rename(out, away);
    EXPECT_EQ(SweepStaleTempFiles(), 2u); // its WAVs
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(SomeoneHolds(lock));

    fs::rename(away, out);
    EXPECT_EQ(SweepStaleTempFiles(), 1u);
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_FALSE(fs::exists(lock));
}
