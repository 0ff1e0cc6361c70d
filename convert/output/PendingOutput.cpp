#include "convert/output/PendingOutput.h"

#include "convert/output/OutputNaming.h"
#include "convert/output/TempFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

namespace
{
std::atomic<bool> g_forceNoReplaceFallback{false};

// Unique within the process; the random token in front makes it unique among
// processes, and O_EXCL catches whatever is left.
std::string NextSuffix()
{
    static std::atomic<unsigned> counter{0};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", counter.fetch_add(1));
    return buffer;
}

// Why the hidden output could not be made in the folder that was opened. A
// folder that is there and can be written, yet refuses the name, refuses
// the name, not the folder: FUSE drivers of memory cards (exfat-fuse,
// fusefat) answer : ? * " < > | in a name with ENOENT or EACCES.
failure::Reason CreateFailure(int error, const std::filesystem::path& folder)
{
    const failure::Reason reason = failure::ReasonForErrno(error, failure::Target::OutputFile);
    const bool blamesFolder = reason == failure::Reason::OutputFolderNotFound ||
                              reason == failure::Reason::OutputFolderNotWritable || error == EINVAL ||
                              error == EILSEQ;
    struct stat info
    {
    };
    if (blamesFolder && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        access(folder.c_str(), W_OK | X_OK) == 0)
        return failure::Reason::OutputNameCannotExist;
    return reason;
}

int RenameNoReplace(int folderFd, const char* from, const char* to)
{
    if (g_forceNoReplaceFallback)
    {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, folderFd, from, folderFd, to, RENAME_NOREPLACE));
}
}

void CPendingOutput::ForceNoReplaceFallbackForTesting(bool force)
{
    g_forceNoReplaceFallback = force;
}

CPendingOutput::CPendingOutput(int folderFd, std::filesystem::path folder, std::string hiddenName)
    : m_folderFd(folderFd), m_folder(std::move(folder)), m_hiddenName(std::move(hiddenName)),
      m_path(m_folder / m_hiddenName)
{
}

std::unique_ptr<CPendingOutput> CPendingOutput::Create(const std::filesystem::path& finalPath, failure::Reason& reason)
{
    const std::filesystem::path folder = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    const std::string name = finalPath.filename().string();
    if (name.empty() || name == "." || name == "..")
    {
        reason = failure::Reason::CannotWriteOutput;
        return nullptr;
    }

    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
        return nullptr;
    }

    // Noted before the file exists, so that a later start finds it even if
    // we are killed right after making it: the folder as the kernel names
    // the one we opened.
    std::error_code ec;
    const std::filesystem::path opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folderFd), ec);
    RecordOutputFolder(ec ? std::filesystem::absolute(folder, ec) : opened);

    const std::string suffix = "." + TempFileTag() + "-" + NextSuffix();
    // "." + name + suffix, the name cut so that the whole fits into one file
    // name.
    const std::size_t room = NAME_MAX > suffix.size() + 1 ? NAME_MAX - suffix.size() - 1 : 0;
    const std::string hidden = "." + CutToBytes(name, room) + suffix;
    int fd = openat(folderFd, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        reason = CreateFailure(errno, folder);
        close(folderFd);
        return nullptr;
    }
    close(fd);

    std::unique_ptr<CPendingOutput> output(new CPendingOutput(folderFd, folder, hidden));
    AddTempFile(TempFileList(), output->m_path.string());
    return output;
}

CPendingOutput::~CPendingOutput()
{
    // The flush uses the folder's descriptor.
    if (m_sync.valid())
        m_sync.wait();
    if (!m_bCommitted)
    {
        unlinkat(m_folderFd, m_hiddenName.c_str(), 0);
        ForgetTempFile(TempFileList(), m_path.string());
    }
    close(m_folderFd);
}

namespace
{
int SyncFile(int folderFd, const std::string& name)
{
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}
}

void CPendingOutput::StartSync()
{
    if (m_sync.valid() || m_syncError)
        return;
    try
    {
        m_sync = std::async(std::launch::async, SyncFile, m_folderFd, m_hiddenName);
    }
    catch (const std::system_error&)
    {
        // Commit flushes.
    }
}

int CPendingOutput::Sync()
{
    if (m_sync.valid())
        m_syncError = m_sync.get();
    else if (!m_syncError)
        m_syncError = SyncFile(m_folderFd, m_hiddenName);
    return *m_syncError;
}

CPendingOutput::CommitResult CPendingOutput::Commit(const std::filesystem::path& finalPath, bool replace,
                                                    failure::Reason& reason)
{
    if (m_bCommitted)
    {
        reason = failure::Reason::CannotWriteOutput;
        return CommitResult::Failed;
    }
    const std::filesystem::path folder = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
    const std::string name = finalPath.filename().string();
    if (folder != m_folder || name.empty() || name == "." || name == "..")
    {
        reason = failure::Reason::CannotWriteOutput;
        return CommitResult::Failed;
    }

    if (const int syncError = Sync(); syncError != 0)
    {
        reason = failure::ReasonForErrno(syncError, failure::Target::OutputFile);
        return CommitResult::Failed;
    }

    // The hidden name is a second name of the committed output when it could
    // not be removed after a link(): it stays listed, so that this process's
    // exit removes it.
    bool hiddenNameLeft = false;
    if (replace)
    {
        if (renameat(m_folderFd, m_hiddenName.c_str(), m_folderFd, name.c_str()) != 0)
        {
            reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
            return CommitResult::Failed;
        }
    }
    else if (RenameNoReplace(m_folderFd, m_hiddenName.c_str(), name.c_str()) != 0)
    {
        if (errno == EEXIST)
            return CommitResult::Exists;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        {
            reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
            return CommitResult::Failed;
        }
        // The file system has no atomic no-replace rename. A second name
        // made by link() never replaces either; the hidden one then goes.
        if (linkat(m_folderFd, m_hiddenName.c_str(), m_folderFd, name.c_str(), 0) == 0)
            hiddenNameLeft = unlinkat(m_folderFd, m_hiddenName.c_str(), 0) != 0;
        else if (errno == EEXIST)
            return CommitResult::Exists;
        else if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        {
            reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
            return CommitResult::Failed;
        }
        else
        {
            // Nor hard links (FAT without a no-replace rename): look, then
            // rename. Only a file made at that name in between could be
            // replaced, which is as close as such a file system allows.
            struct stat info
            {
            };
            if (fstatat(m_folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                return CommitResult::Exists;
            if (errno != ENOENT || renameat(m_folderFd, m_hiddenName.c_str(), m_folderFd, name.c_str()) != 0)
            {
                reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
                return CommitResult::Failed;
            }
        }
    }

    m_bCommitted = true;
    if (!hiddenNameLeft)
        ForgetTempFile(TempFileList(), m_path.string());
    // Without the folder on disk the new name may be gone after a power cut:
    // the file stays where it is, but the output is not safe.
    if (fsync(m_folderFd) != 0)
    {
        reason = failure::ReasonForErrno(errno, failure::Target::OutputFile);
        return CommitResult::Failed;
    }
    return CommitResult::Committed;
}
