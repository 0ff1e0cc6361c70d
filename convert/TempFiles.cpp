#include "convert/TempFiles.h"

#include "platform/shell/UserFolders.h"
#include "platform/shell/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace
{
constexpr char kProgramTag[] = "kestrune-";
constexpr std::size_t kTokenLength = 32;
constexpr char kLockExtension[] = ".lock";
constexpr char kWavExtension[] = ".wav";

std::atomic<CTempFileList*> g_list{nullptr};
// The process whose exit cleans up: a child made by fork() that exits
// without exec'ing shares our files and our lock, and must leave both alone.
std::atomic<pid_t> g_owner{0};

bool IsWritableFolder(const std::string& folder)
{
    struct stat info
    {
    };
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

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

bool IsToken(std::string_view text)
{
    return text.size() == kTokenLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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

std::string LockName(const std::string& token)
{
    return kProgramTag + token + kLockExtension;
}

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
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        {
            lock.fd = fd;
            return;
        }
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

// The folders a dead process noted in its lock file: absolute paths, each
// ended by a NUL (a path may hold any other byte).
std::vector<std::string> NotedFolders(int lockFd)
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

// Removes this process's lock file at a normal exit; the lock itself goes
// with the process.
void RemoveOwnLock()
{
    ProcessLock& lock = TheLock();
    if (lock.fd >= 0 && getpid() == g_owner.load())
        unlink((std::filesystem::path(lock.folder) / LockName(lock.token)).string().c_str());
}

// The token in a name of ours, or "" when the name is none of ours.
//   kestrune-<token>.lock, kestrune-<token>-<uuid>.wav, .<name>.kestrune-<token>-<n>
enum class NameKind
{
    None,
    Lock,
    Wav,
    HiddenOutput
};

std::string_view TokenAt(std::string_view name, std::size_t tagStart)
{
    std::size_t start = tagStart + sizeof(kProgramTag) - 1;
    if (name.size() < start + kTokenLength)
        return {};
    std::string_view token = name.substr(start, kTokenLength);
    return IsToken(token) ? token : std::string_view{};
}

NameKind Classify(std::string_view name, std::string_view& token)
{
    if (name.starts_with(kProgramTag))
    {
        token = TokenAt(name, 0);
        if (token.empty())
            return NameKind::None;
        std::string_view rest = name.substr(sizeof(kProgramTag) - 1 + kTokenLength);
        if (rest == kLockExtension)
            return NameKind::Lock;
        if (rest.size() > 1 + sizeof(kWavExtension) - 1 && rest.front() == '-' && rest.ends_with(kWavExtension))
            return NameKind::Wav;
        return NameKind::None;
    }
    if (name.starts_with('.'))
    {
        const std::string tag = std::string(".") + kProgramTag;
        std::size_t at = name.rfind(tag);
        if (at == std::string_view::npos || at == 0)
            return NameKind::None;
        token = TokenAt(name, at + 1);
        if (token.empty())
            return NameKind::None;
        std::string_view rest = name.substr(at + tag.size() + kTokenLength);
        if (rest.size() > 1 && rest.front() == '-' && rest.find('/') == std::string_view::npos)
            return NameKind::HiddenOutput;
    }
    return NameKind::None;
}

struct FolderEntry
{
    std::string name;
    std::string token;
    NameKind kind;
};

// Our entries in a folder. Reads the folder whole before anything is removed.
std::vector<FolderEntry> OurEntries(int folderFd)
{
    std::vector<FolderEntry> entries;
    int fd = dup(folderFd);
    if (fd < 0)
        return entries;
    DIR* dir = fdopendir(fd);
    if (!dir)
    {
        close(fd);
        return entries;
    }
    // The copy shares the original's position.
    rewinddir(dir);
    while (dirent* entry = readdir(dir))
    {
        std::string_view token;
        NameKind kind = Classify(entry->d_name, token);
        if (kind != NameKind::None)
            entries.push_back({entry->d_name, std::string(token), kind});
    }
    closedir(dir);
    return entries;
}

bool IsRegularFileAt(int folderFd, const std::string& name)
{
    struct stat info
    {
    };
    return fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

int OpenFolder(const std::string& folder)
{
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
}

std::vector<std::string> CTempFileList::Paths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

std::size_t CTempFileList::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.size();
}

bool CTempFileList::Contains(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
}

void CTempFileList::Add(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_paths.push_back(path);
}

bool CTempFileList::Remove(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it == m_paths.end())
        return false;
    m_paths.erase(it);
    return true;
}

std::vector<std::string> CTempFileList::TakeAll()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_paths, {});
}

CTempFileList& TempFileList()
{
    static CTempFileList list;
    // Registered after the list was built, so the sweep runs before the
    // list's own destructor.
    static const bool swept = [] {
        g_owner.store(getpid());
        g_list.store(&list);
        std::atexit(DeleteTempFiles);
        return true;
    }();
    (void)swept;
    return list;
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

bool MakeTempFilePath(CTempFileList& list, std::string& out)
{
    std::string folder = shell::TempFolder();
    // A missing or read-only folder would only fail later, in the decoder,
    // with a less useful error; and a path must never be made from nothing.
    if (!IsWritableFolder(folder))
        return false;
    auto uuid = shell::NewUuidString();
    if (!uuid)
        return false;

    std::string name = TempFileTag() + "-" + *uuid + kWavExtension;
    std::string path = (std::filesystem::path(folder) / name).string();
    list.Add(path);
    out = std::move(path);
    return true;
}

void AddTempFile(CTempFileList& list, const std::string& path)
{
    list.Add(path);
}

bool ForgetTempFile(CTempFileList& list, const std::string& path)
{
    return list.Remove(path);
}

bool DeleteTempFile(CTempFileList& list, const std::string& path)
{
    if (!list.Remove(path))
        return false;
    unlink(path.c_str());
    return true;
}

void DeleteTempFiles()
{
    CTempFileList* list = g_list.load();
    if (!list || getpid() != g_owner.load())
        return;
    for (const std::string& path : list->TakeAll())
        unlink(path.c_str());
}

std::size_t SweepStaleTempFiles(const std::vector<std::filesystem::path>& outputFolders)
{
    // A copy: a sweep still running at exit must not read a destroyed token.
    const std::string ownToken = TempFileToken();
    const std::string tempFolder = shell::TempFolder();
    int tempFd = OpenFolder(tempFolder);
    if (tempFd < 0)
        return 0;

    // Every token seen in the temporary folder, with whether its process is
    // gone. A dead process's lock is held here until its files are removed,
    // so that nobody else judges the same token meanwhile.
    std::vector<FolderEntry> tempEntries = OurEntries(tempFd);
    std::map<std::string, int> deadLocks; // token -> the lock's descriptor (held)
    std::map<std::string, bool> living;   // token -> a process holds it
    for (const FolderEntry& entry : tempEntries)
    {
        if (entry.kind != NameKind::Lock)
            continue;
        if (entry.token == ownToken)
        {
            living[entry.token] = true;
            continue;
        }
        int fd = openat(tempFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            // A lock we cannot open: whoever made it may still be alive.
            living[entry.token] = true;
            continue;
        }
        struct stat info
        {
        };
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            close(fd);
            living[entry.token] = true;
            continue;
        }
        living[entry.token] = false;
        deadLocks[entry.token] = fd;
    }

    // A temporary WAV whose token has no lock file at all is stale too: a
    // process takes its lock in this folder before it makes any WAV here,
    // and removes it only at exit, after its files. A hidden output is
    // another matter: its process may keep its lock in another temporary
    // folder, so only a lock found here and free condemns it.
    auto wavIsStale = [&](const std::string& token) {
        if (token == ownToken)
            return false;
        auto it = living.find(token);
        return it == living.end() || !it->second;
    };
    auto outputIsStale = [&](const std::string& token) { return deadLocks.count(token) != 0; };

    std::size_t removed = 0;
    auto sweepFolder = [&](int folderFd, const std::vector<FolderEntry>& entries) {
        for (const FolderEntry& entry : entries)
        {
            const bool stale = entry.kind == NameKind::Wav            ? wavIsStale(entry.token)
                               : entry.kind == NameKind::HiddenOutput ? outputIsStale(entry.token)
                                                                      : false;
            if (stale && IsRegularFileAt(folderFd, entry.name) && unlinkat(folderFd, entry.name.c_str(), 0) == 0)
                ++removed;
        }
    };
    sweepFolder(tempFd, tempEntries);

    // The folders given, and those the dead processes noted.
    std::vector<std::string> folders;
    for (const std::filesystem::path& folder : outputFolders)
        folders.push_back(folder.string());
    for (auto& [token, fd] : deadLocks)
        for (std::string& folder : NotedFolders(fd))
            folders.push_back(std::move(folder));

    std::vector<std::pair<dev_t, ino_t>> seenFolders;
    struct stat tempInfo
    {
    };
    if (fstat(tempFd, &tempInfo) == 0)
        seenFolders.emplace_back(tempInfo.st_dev, tempInfo.st_ino);
    for (const std::string& folder : folders)
    {
        int fd = OpenFolder(folder);
        if (fd < 0)
            continue;
        struct stat info
        {
        };
        if (fstat(fd, &info) == 0 &&
            std::find(seenFolders.begin(), seenFolders.end(), std::pair{info.st_dev, info.st_ino}) == seenFolders.end())
        {
            seenFolders.emplace_back(info.st_dev, info.st_ino);
            std::vector<FolderEntry> entries = OurEntries(fd);
            std::erase_if(entries, [](const FolderEntry& e) { return e.kind != NameKind::HiddenOutput; });
            sweepFolder(fd, entries);
        }
        close(fd);
    }

    for (auto& [token, fd] : deadLocks)
    {
        unlinkat(tempFd, LockName(token).c_str(), 0);
        close(fd);
    }
    close(tempFd);
    return removed;
}

bool CTempFile::Make()
{
    Reset();
    return MakeTempFilePath(TempFileList(), m_path);
}

void CTempFile::Reset()
{
    if (!m_path.empty())
        DeleteTempFile(TempFileList(), m_path);
    m_path.clear();
}
