// The sweep of stale files: removes what processes that are gone left
// behind (temporary WAVs, hidden outputs and their free lock files).

#include "convert/output/TempFileNames.h"
#include "convert/output/TempFiles.h"

#include "platform/shell/UserFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <utility>

using namespace tempfiles;

namespace
{
// How long a file of ours whose lock file is not here is left alone.
constexpr time_t kOrphanAge = 24 * 60 * 60;

bool IsToken(std::string_view text)
{
    return text.size() == kTokenLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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

    // A file of ours is stale when its process's lock is here and free. One
    // whose lock file is not here may still be written by a living process:
    // its lock went to a cleaner of the temporary folder, or it is in another
    // temporary folder (per-job folders, as cluster schedulers give, with
    // one output folder). It is stale only once it has not changed for a
    // day.
    auto isStale = [&](int folderFd, const FolderEntry& entry) {
        if (entry.token == ownToken)
            return false;
        auto it = living.find(entry.token);
        if (it != living.end())
            return !it->second;
        struct stat info
        {
        };
        return fstatat(folderFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               info.st_mtime < time(nullptr) - kOrphanAge;
    };

    std::size_t removed = 0;
    auto sweepFolder = [&](int folderFd, const std::vector<FolderEntry>& entries) {
        for (const FolderEntry& entry : entries)
        {
            const bool ours = entry.kind == NameKind::Wav || entry.kind == NameKind::HiddenOutput;
            if (ours && isStale(folderFd, entry) && IsRegularFileAt(folderFd, entry.name) &&
                unlinkat(folderFd, entry.name.c_str(), 0) == 0)
                ++removed;
        }
    };
    sweepFolder(tempFd, tempEntries);

    // The folders given, and those the dead processes noted. A dead
    // process's lock, with its notes, stays for a later start while a folder
    // it noted cannot be opened (a share not mounted, a disk not plugged in),
    // so that its hidden outputs there go once the folder is back.
    std::vector<std::pair<std::string, std::string>> folders; // folder, the token that noted it
    for (const std::filesystem::path& folder : outputFolders)
        folders.emplace_back(folder.string(), std::string());
    for (auto& [token, fd] : deadLocks)
        for (std::string& folder : NotedFolders(fd))
            folders.emplace_back(std::move(folder), token);

    std::set<std::string> keptLocks;
    std::vector<std::pair<dev_t, ino_t>> seenFolders;
    struct stat tempInfo
    {
    };
    if (fstat(tempFd, &tempInfo) == 0)
        seenFolders.emplace_back(tempInfo.st_dev, tempInfo.st_ino);
    for (const auto& [folder, token] : folders)
    {
        int fd = OpenFolder(folder);
        if (fd < 0)
        {
            if (!token.empty())
                keptLocks.insert(token);
            continue;
        }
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
        if (!keptLocks.count(token))
            unlinkat(tempFd, LockName(token).c_str(), 0);
        close(fd);
    }
    close(tempFd);
    return removed;
}
