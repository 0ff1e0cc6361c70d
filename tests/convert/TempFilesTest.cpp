/*
 * Checks how temporary paths are made, listed, deleted early and swept at exit. MakeTempFilePath
 * picks a path in TMPDIR and adds it to a list, and DeleteTempFile takes it off again together
 * with its file. Most tests use a list of their own inside this process. The sweep happens only
 * when a process ends, so the last two tests start a child program and look at the paths it
 * printed. TMPDIR must be set before the tests run.
 */
#include "convert/TempFiles.h"

#include "support/IsolatedEnvironment.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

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
// Points TMPDIR elsewhere until the end of the scope. The environment belongs to the whole
// process, so no other thread may use it meanwhile, and TMPDIR must already be set, as a string
// cannot be built from null.
class ScopedTmpdir
{
public:
    explicit ScopedTmpdir(const std::string& value)
        : m_old(std::getenv("TMPDIR"))
    {
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir() { setenv("TMPDIR", m_old.c_str(), 1); }

private:
    // A copy, because the pointer from getenv may no longer be valid after setenv.
    std::string m_old;
};

void Touch(const std::string& path)
{
    // The unnamed stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path) << "RIFF";
}
}

TEST(TempFiles, PathsAreUniqueInTmpdirAndListedInOrder)
{
    const fs::path tmp = std::getenv("TMPDIR");
    const std::regex name("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp");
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
    // A set drops duplicates, so equal sizes mean that all 1000 paths differ.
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
        // Declared inside the loop so that TMPDIR is restored before the next folder is tried.
        ScopedTmpdir env(bad);
        CTempFileList list;
        // A marker value: a failed call must leave the caller's string as it was.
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
    // Same folder and extension as a listed file, so only the list can tell them apart.
    const std::string stranger = (fs::path(std::getenv("TMPDIR")) / "not-ours.tmp").string();
    Touch(stranger);
    EXPECT_FALSE(DeleteTempFile(list, stranger));
    EXPECT_TRUE(fs::exists(stranger));

    // A listed file that was never written (a decode that failed early)
    // still leaves the list.
    fs::remove(third);
    // True means that the path was listed, not that a file was there to delete.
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
            // Odd rounds delete their path, so each thread leaves 100 of 200 and the list ends
            // with 200. A thread that gave up early would leave fewer.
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

TEST(TempFiles, TheExitSweepDeletesWhatIsStillListed)
{
    // Returning from main runs the exit handlers just as std::exit does.
    for (const char* mode : {"exit", "return"})
    {
        SCOPED_TRACE(mode);
        int status = -1;
        std::vector<std::string> paths = RunChild(mode, status);
        ASSERT_EQ(status, 0);
        // Without this count, an empty list would pass the loop below.
        ASSERT_EQ(paths.size(), 3u);
        for (const std::string& path : paths)
            EXPECT_FALSE(fs::exists(path)) << path;
    }
}

TEST(TempFiles, WithoutExitHandlersTheFilesStay)
{
    // Shows that the sweep, and nothing else, deletes them above.
    int status = -1;
    std::vector<std::string> paths = RunChild("_exit", status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[1])); // deleted when its turn ended
    EXPECT_TRUE(fs::exists(paths[2]));
    // Nothing else cleans up here; remove merely returns false for the second path, which is
    // already gone.
    for (const std::string& path : paths)
        fs::remove(path);
}
