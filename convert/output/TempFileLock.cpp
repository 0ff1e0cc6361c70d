// The process lock: this process's token, the lock file in the temporary
// folder that it holds for its whole life, and the output folders noted in
// that file so that a later start can find hidden outputs after a kill.

#include "convert/output/TempFileNames.h"
#include "convert/output/TempFiles.h"

#include "platform/shell/UserFolders.h"
#include "platform/shell/Uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

using namespace tempfiles;

namespace
{
std::string RandomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes)
    {
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < bytes)
    {
        // getrandom() only fails on kernels older than anything we run on;
        // a UUID still gives a token nobody else holds.
        std::string uuid = shell::NewUuidString().value_or(std::to_string(getpid()));
        std::erase(uuid, '-');
        raw.assign(uuid.begin(), uuid.end());
        raw.resize(bytes, '\0');
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw)
    {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// The lock this process holds for its whole life. The descriptor is never
// closed: the kernel drops the lock when the process ends, however it ends.
struct ProcessLock
{
    std::string token;
    std::string folder;
    int fd = -1;
    // The output folders noted in the lock file so far.
    std::mutex mutex;
    std::set<std::string> outputFolders;
};

// Makes the token and takes its lock. A sweep of another process may find
// the new file between its creation and our flock, take it for a dead one's
// and remove it; so the flock must succeed and the name must still be ours
// afterwards, else we start over with a fresh token. Without a writable
// temporary folder the process goes without a lock.
void TakeLock(ProcessLock& lock)
{
    lock.folder = shell::TempFolder();
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        lock.token = RandomHex(kTokenLength / 2);
        const std::string path = (std::filesystem::path(lock.folder) / LockName(lock.token)).string();
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return;
        }
        struct stat held
        {
        }, named{};
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool stillOurs = fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
                               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (locked && stillOurs)
        {
            lock.fd = fd;
            return;
        }
        // A lock file nobody can hold would make our token look dead to the
        // next start; it goes, unless the name is someone else's by now.
        if (stillOurs)
            unlink(path.c_str());
        close(fd);
    }
}

ProcessLock& TheLock()
{
    static ProcessLock lock;
    static const bool taken = [] {
        TakeLock(lock);
        return true;
    }();
    (void)taken;
    return lock;
}

// Removes this process's lock file at a normal exit; the lock itself goes
// with the process.
void RemoveOwnLock()
{
    ProcessLock& lock = TheLock();
    if (lock.fd >= 0 && getpid() == TempFilesOwner())
        unlink((std::filesystem::path(lock.folder) / LockName(lock.token)).string().c_str());
}
}

std::string tempfiles::LockName(const std::string& token)
{
    return kProgramTag + token + kLockExtension;
}

// The folders a dead process noted in its lock file: absolute paths, each
// ended by a NUL (a path may hold any other byte).
std::vector<std::string> tempfiles::NotedFolders(int lockFd)
{
    constexpr std::size_t kMaxNotes = 1 << 20;
    std::string notes;
    char buffer[4096];
    ssize_t n;
    while (notes.size() < kMaxNotes && (n = read(lockFd, buffer, sizeof buffer)) > 0)
        notes.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (std::size_t end; (end = notes.find('\0', start)) != std::string::npos; start = end + 1)
        if (end > start && notes[start] == '/')
            folders.push_back(notes.substr(start, end - start));
    return folders;
}

const std::string& TempFileToken()
{
    // The lock file goes after the files it stands for (exit handlers run
    // in reverse order, and TempFileList registers its sweep first).
    static const bool registered = [] {
        TempFileList();
        TheLock();
        std::atexit(RemoveOwnLock);
        return true;
    }();
    (void)registered;
    return TheLock().token;
}

std::string TempFileTag()
{
    return kProgramTag + TempFileToken();
}

void RecordOutputFolder(const std::filesystem::path& folder)
{
    TempFileToken();
    ProcessLock& lock = TheLock();
    const std::string path = folder.string();
    if (lock.fd < 0 || path.empty() || path.front() != '/')
        return;
    std::lock_guard guard(lock.mutex);
    if (!lock.outputFolders.insert(path).second)
        return;
    const std::string note = path + '\0';
    // Appended whole or not at all as far as a reader cares: a torn last
    // note has no NUL and is ignored.
    if (write(lock.fd, note.data(), note.size()) != static_cast<ssize_t>(note.size()))
        lock.outputFolders.erase(path);
}
