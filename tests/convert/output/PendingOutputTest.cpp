#include "convert/output/PendingOutput.h"

#include "convert/output/TempFiles.h"

#include "support/Files.h"
#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace
{
// The kind of file (S_IFREG, S_IFDIR) whose fsync fails with EIO, as a disk
// that fails may make it; 0: every fsync is the system's.
std::atomic<mode_t> g_failSyncOf{0};
}

// Stands in for the C library's fsync in this test program.
extern "C" int fsync(int fd)
{
    struct stat info
    {
    };
    // Loaded once, so both comparisons below use the same kind even if another thread stores a new
    // one in between.
    const mode_t kind = g_failSyncOf.load();
    // S_IFMT strips the permission bits: mode 0100644 becomes 0100000, which is S_IFREG. A
    // descriptor that fstat refuses goes on to the real fsync, which reports the error itself.
    if (kind != 0 && fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == kind)
    {
        errno = EIO;
        return -1;
    }
    // RTLD_NEXT looks past this program's own definition to the C library's; calling fsync by name
    // here would recurse. The static keeps the lookup to one.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::TestFolder;

namespace
{
// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. Truncating keeps the existing file, so an output's hidden file is filled, not
// replaced.
void Write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Setting the umask is also what returns the old one, so the constructor does both at once. The
// destructor puts it back even when a failed ASSERT leaves the test early.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// Mounts a small file system of our own at `where`, in a mount namespace of
// this test process only, so nothing outlives the test. False where the
// test may not mount (no root, no namespaces).
bool MountTmpfs(const fs::path& where, unsigned long flags, const char* options)
{
    // Static, so the process changes its namespace once and later calls reuse the answer. The
    // order matters: unshare comes first, or the second call would change the system's own mounts.
    // MS_PRIVATE is needed because a new namespace can still pass its mounts on to the one it was
    // copied from.
    static const bool privateMounts =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return privateMounts && mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0;
}

// Returns null when Create fails. ASSERT cannot be used in a function that returns a value, so
// callers must check the pointer themselves before using it.
std::unique_ptr<CPendingOutput> CreateWith(const fs::path& finalPath, const std::string& text)
{
    failure::Reason reason = failure::Reason::UnexpectedError;
    auto output = CPendingOutput::Create(finalPath, reason);
    EXPECT_TRUE(output) << failure::Text(reason);
    if (output)
        Write(output->Path(), text);
    return output;
}
}

TEST(PendingOutput, IsANewHiddenFileBesideTheFinalOneWithTheModeOfANewFile)
{
    const fs::path folder = TestFolder("create");
    // The token goes into the pattern unescaped, so it must hold no character that is special in a
    // regex.
    const std::regex hidden("\\.song\\.mp3\\.kestrune-" + TempFileToken() + "-[0-9a-f]+");
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)})
    {
        SCOPED_TRACE(mask);
        ScopedUmask umaskForTest(mask);
        failure::Reason reason = failure::Reason::UnexpectedError;
        auto first = CPendingOutput::Create(folder / "song.mp3", reason);
        // A second output for the same final name must be possible while the first is alive; only
        // the hidden names have to differ.
        auto second = CPendingOutput::Create(folder / "song.mp3", reason);
        ASSERT_TRUE(first && second) << failure::Text(reason);

        const fs::path path = first->Path();
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_TRUE(std::regex_match(path.filename().string(), hidden)) << path;
        EXPECT_NE(path, second->Path());
        struct stat info
        {
        };
        // lstat does not follow links, so the check for a regular file is about the hidden name
        // itself.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // Mask 022 gives 0644, 077 gives 0600 and 0 gives 0666, the same as for a file a program
        // simply creates.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
        EXPECT_FALSE(fs::exists(folder / "song.mp3"));
        // Listed, so that the exit sweep removes it.
        EXPECT_TRUE(TempFileList().Contains(path.string()));

        first.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(TempFileList().Contains(path.string()));
    }
}

TEST(PendingOutput, AVeryLongNameStillFitsIntoOneHiddenName)
{
    const fs::path folder = TestFolder("long");
    // 250 bytes of two-byte characters and an extension.
    std::string name;
    // 123 characters of 2 bytes are 246, and the extension makes 250. That fits the usual limit of
    // 255, but the leading dot and ".kestrune-" alone bring it to 261, so the hidden name has to
    // be shortened.
    for (int i = 0; i < 123; ++i)
        name += "\xc3\xa9";
    name += ".mp3";
    auto output = CreateWith(folder / name, "NEW");
    ASSERT_TRUE(output);
    const std::string hidden = output->Path().filename().string();
    EXPECT_LE(hidden.size(), 255u);
    // Cut between characters, never inside one.
    const std::size_t tag = hidden.find(".kestrune-");
    ASSERT_NE(tag, std::string::npos);
    // The leading dot takes one byte, so tag - 1 is how much of the name was kept. With tag at
    // 201, 200 bytes are 100 whole characters; at 200, the last one would be split.
    EXPECT_EQ((tag - 1) % 2, 0u) << hidden;
    failure::Reason reason = failure::Reason::UnexpectedError;
    // The final name is passed in whole, so shortening the hidden one costs it nothing.
    EXPECT_EQ(output->Commit(folder / name, false, reason), CPendingOutput::CommitResult::Committed)
        << failure::Text(reason);
    EXPECT_EQ(ReadText(folder / name), "NEW");
}

TEST(PendingOutput, CommitNeverReplacesByMistakeAndNeverWritesThroughALink)
{
    enum class There
    {
        Nothing,
        File,
        Symlink,
        DanglingSymlink,
        HardLink,
        Folder
    };
    using Result = CPendingOutput::CommitResult;
    // Without replace, whatever holds the name gives Exists, even a link that leads nowhere. With
    // replace, a rename puts the new file in place of the link itself, and only a folder stands in
    // the way, as a file cannot be renamed over one.
    const struct
    {
        const char* name;
        There there;
        bool replace;
        Result result;
    } cases[] = {
        {"nothing", There::Nothing, false, Result::Committed},
        {"nothing, replace", There::Nothing, true, Result::Committed},
        {"file", There::File, false, Result::Exists},
        {"file, replace", There::File, true, Result::Committed},
        {"symlink", There::Symlink, false, Result::Exists},
        {"symlink, replace", There::Symlink, true, Result::Committed},
        {"dangling symlink", There::DanglingSymlink, false, Result::Exists},
        {"dangling symlink, replace", There::DanglingSymlink, true, Result::Committed},
        {"hard link", There::HardLink, false, Result::Exists},
        {"hard link, replace", There::HardLink, true, Result::Committed},
        {"folder", There::Folder, false, Result::Exists},
        {"folder, replace", There::Folder, true, Result::Failed},
    };
    for (bool synced : {false, true})
        for (bool fallback : {false, true})
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(c.name) + (fallback ? ", without an atomic no-replace rename" : "") +
                             (synced ? ", flushed beforehand" : ""));
                CPendingOutput::ForceNoReplaceFallbackForTesting(fallback);
                // Each round needs a folder without the last round's files: creating a link or a
                // hard link throws if the final name is taken.
                const fs::path base = TestFolder("commit");
                const fs::path folder = base / "out", other = base / "other";
                fs::create_directories(folder);
                fs::create_directories(other);
                const fs::path finalPath = folder / "song.mp3", elsewhere = other / "elsewhere.mp3";
                Write(elsewhere, "ELSEWHERE");
                switch (c.there)
                {
                case There::Nothing:
                    break;
                case There::File:
                    Write(finalPath, "OLD");
                    break;
                case There::Symlink:
                    fs::create_symlink(elsewhere, finalPath);
                    break;
                case There::DanglingSymlink:
                    fs::create_symlink(other / "missing.mp3", finalPath);
                    break;
                case There::HardLink:
                    // Both names now share one file, so writing into it in place would change
                    // elsewhere.mp3 too.
                    fs::create_hard_link(elsewhere, finalPath);
                    break;
                case There::Folder:
                    fs::create_directory(finalPath);
                    break;
                }
                // symlink_status looks at the link, not its target, so a dangling link still
                // counts as something there.
                const auto before = fs::symlink_status(finalPath).type();

                auto output = CreateWith(finalPath, "NEW");
                ASSERT_TRUE(output);
                const fs::path hidden = output->Path();
                if (synced)
                    output->StartSync();
                failure::Reason reason = failure::Reason::UnexpectedError;
                EXPECT_EQ(output->Commit(finalPath, c.replace, reason), c.result) << failure::Text(reason);

                // The other name's file is never written through a link.
                EXPECT_EQ(ReadText(elsewhere), "ELSEWHERE");
                // Opening the dangling link for writing would have created this file.
                EXPECT_FALSE(fs::exists(other / "missing.mp3"));
                if (c.result == Result::Committed)
                {
                    EXPECT_EQ(fs::symlink_status(finalPath).type(), fs::file_type::regular);
                    EXPECT_EQ(ReadText(finalPath), "NEW");
                    // A count of 2 would mean that the hidden name or elsewhere.mp3 still shares
                    // the file.
                    EXPECT_EQ(fs::hard_link_count(finalPath), 1u);
                    EXPECT_FALSE(fs::exists(hidden));
                    EXPECT_FALSE(TempFileList().Contains(hidden.string()));
                    EXPECT_TRUE(output->Committed());
                    // Dropping an output deletes its file only while it is uncommitted; after a
                    // commit the final file must stay.
                    output.reset();
                    EXPECT_EQ(ReadText(finalPath), "NEW");
                    continue;
                }
                // Whatever was there stays as it was; the new file waits under
                // its hidden name and can still be committed elsewhere.
                EXPECT_EQ(fs::symlink_status(finalPath).type(), before);
                if (c.there == There::File)
                {
                    EXPECT_EQ(ReadText(finalPath), "OLD");
                }
                if (c.result == Result::Failed)
                {
                    EXPECT_STREQ(failure::Text(reason), "a folder has the output's name");
                }
                EXPECT_EQ(ReadText(hidden), "NEW");
                // Commit may be given another name than Create was, within the same folder, so a
                // caller that gets Exists can try the next free name without writing the data
                // again.
                EXPECT_EQ(output->Commit(folder / "song (2).mp3", false, reason), Result::Committed)
                    << failure::Text(reason);
                EXPECT_EQ(ReadText(folder / "song (2).mp3"), "NEW");
            }
    // The switch is static and outlives the test, so it is turned off for those that follow.
    CPendingOutput::ForceNoReplaceFallbackForTesting(false);
}

TEST(PendingOutput, AnUncommittedOutputLeavesNothing)
{
    const fs::path folder = TestFolder("dropped");
    Write(folder / "song.mp3", "OLD");
    // Declared outside the block so that the path is still known after the output is destroyed at
    // its end.
    fs::path hidden;
    {
        auto output = CreateWith(folder / "song.mp3", "PARTIAL");
        ASSERT_TRUE(output);
        hidden = output->Path();
        // A flush under way when the output is dropped does not keep it.
        output->StartSync();
        // Only into its own folder.
        failure::Reason reason = failure::Reason::UnexpectedError;
        // Another folder is refused even with replace set. The refusal leaves the output
        // uncommitted, so the end of the block still deletes the hidden file.
        const fs::path away = TestFolder("dropped-away") / "song.mp3";
        EXPECT_EQ(output->Commit(away, true, reason), CPendingOutput::CommitResult::Failed);
        EXPECT_STREQ(failure::Text(reason), "cannot write output");
        EXPECT_FALSE(fs::exists(away));
    }
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_EQ(ReadText(folder / "song.mp3"), "OLD");
    // The one entry is the old song.mp3; a hidden file left behind would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A flush that fails is no commit that succeeded: neither the file's, before
// the rename (nothing at the final name changes), nor the folder's after it
// (the file is there, but its name may not outlive a power cut).
TEST(PendingOutput, AFlushThatFailsFailsTheCommit)
{
    struct Case
    {
        const char* what;
        mode_t failing;
        // Kept apart from the result because the two differ when the folder's flush fails: Commit
        // returns Failed, yet the rename is done and Committed() is true.
        bool renamed;
    };
    const Case cases[] = {
        {"the file's flush", S_IFREG, false},
        {"the folder's flush", S_IFDIR, true},
        {"no flush fails", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path folder = TestFolder("flush-fails");
        auto output = CreateWith(folder / "song.mp3", "MP3");
        ASSERT_TRUE(output);
        failure::Reason reason = failure::Reason::UnexpectedError;
        // Set after the output is made and cleared right after Commit, so only flushes during the
        // commit can fail. With S_IFDIR the file's flush passes, the rename happens, and the
        // folder's flush then fails.
        g_failSyncOf = c.failing;
        const auto result = output->Commit(folder / "song.mp3", false, reason);
        g_failSyncOf = 0;
        if (c.failing != 0)
        {
            EXPECT_EQ(result, CPendingOutput::CommitResult::Failed);
            EXPECT_STREQ(failure::Text(reason), "cannot write output");
        }
        else
        {
            EXPECT_EQ(result, CPendingOutput::CommitResult::Committed);
        }
        EXPECT_EQ(output->Committed(), c.renamed);
        EXPECT_EQ(fs::exists(folder / "song.mp3"), c.renamed);
        output.reset();
        // What was renamed stays; what was not leaves nothing behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.renamed ? 1 : 0);
    }
}

TEST(PendingOutput, ACreateThatCannotBeDoneSaysWhyInTheUsersWords)
{
    const fs::path base = TestFolder("refused");
    Write(base / "plain-file", "x");
    struct Case
    {
        std::string name;
        fs::path finalPath;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing folder", base / "missing" / "song.mp3", "output folder not found"},
        {"a file for a folder", base / "plain-file" / "song.mp3", "output folder not found"},
    };
    const fs::path readOnly = base / "read-only", full = base / "full";
    fs::create_directories(readOnly);
    fs::create_directories(full);
    // Even root cannot write to a read-only mount, whereas permission bits do not stop root. That
    // is why the fallback below is only for other users.
    const bool readOnlyMounted = MountTmpfs(readOnly, MS_RDONLY, "size=64k");
    if (readOnlyMounted)
        cases.push_back({"read-only file system", readOnly / "song.mp3", "output folder cannot be written"});
    else if (geteuid() != 0)
    {
        // Read and execute let the owner list and enter the folder but not create a file in it.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"read-only folder", readOnly / "song.mp3", "output folder cannot be written"});
    }
    // A file system with room for its root folder and nothing else.
    const bool fullMounted = MountTmpfs(full, 0, "size=64k,nr_inodes=1");
    if (fullMounted)
        cases.push_back({"full file system", full / "song.mp3", "disk full"});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        failure::Reason reason = failure::Reason::UnexpectedError;
        EXPECT_EQ(CPendingOutput::Create(c.finalPath, reason), nullptr);
        EXPECT_EQ(failure::Text(reason), c.reason);
    }
    // Undone after the cases have run, so that the folders can be cleared away again. MNT_DETACH
    // takes the mount out of the tree even if something still uses it.
    if (readOnlyMounted)
        umount2(readOnly.c_str(), MNT_DETACH);
    else
        fs::permissions(readOnly, fs::perms::owner_all);
    if (fullMounted)
        umount2(full.c_str(), MNT_DETACH);
    // Comes last so that the cases that could run have been checked; a failure among them still
    // counts as one. Without mounts, root gets 2 cases and other users 3.
    if (cases.size() < 4)
        GTEST_SKIP() << "ran " << cases.size() << " of 4 cases: this test may not mount a file system here";
}
