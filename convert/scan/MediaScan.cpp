/*
 * Walks the given paths depth first and tells a sink what it finds. ScanMediaPaths feeds the paths
 * to one CScan, whose Path sends plain files to File and directories to Folder, which recurses;
 * File opens each candidate through ProbeMediaFile before the sink hears of it. Inside CScan a
 * false return means stop, from cancellation or from the sink, and is passed straight up, while an
 * unreadable entry is reported or skipped and returns true so that the walk goes on.
 */
#include "convert/scan/MediaScan.h"

#include "platform/failure/Failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace
{
using FileId = std::pair<dev_t, ino_t>;

bool Cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

std::string JoinName(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

// One run over all given paths. It keeps only a reference to the sink and the bare cancel pointer,
// so both must outlive it; m_visited and m_told carry over from one given path to the next.
class CScan
{
public:
    CScan(IMediaScanSink& sink, const std::atomic<bool>* cancel) : m_sink(sink), m_cancel(cancel) {}

    // False: the scan is to end.
    bool Path(const std::string& path)
    {
        if (Cancelled(m_cancel))
            return false;
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0)
        {
            Unreadable(path, failure::ReasonForErrno(errno, failure::Target::Source));
            return true;
        }
        if (!S_ISDIR(info.st_mode))
            return File(path, {});
        // Comparing the count before and after the walk shows whether anything below this folder
        // was reported, without Folder having to return a second result.
        const std::uint64_t before = m_told;
        if (!Folder(path, {}, info))
            return false;
        if (m_told == before)
            m_sink.OnNoMediaFiles(path);
        return true;
    }

private:
    bool Folder(const std::string& folder, const std::string& subfolder, const struct stat& info)
    {
        // A link back up the tree, or two links to one folder: each folder's
        // files are taken once.
        if (!m_visited.insert({info.st_dev, info.st_ino}).second)
        {
            // Counting the repeat keeps Path from calling a folder empty when it was searched
            // already: given Music and then Music/Artist, the second finds nothing new but is not
            // reported as having no media.
            ++m_told;
            return true;
        }

        // The names are gathered first and the iterator is destroyed at the end of the inner
        // block, so sorting is possible and no directory stays open while the walk descends.
        std::vector<std::string> names;
        {
            std::error_code error;
            std::filesystem::directory_iterator it(folder, error), end;
            if (error)
            {
                Unreadable(folder, failure::ReasonForErrno(error.value(), failure::Target::SourceFolder));
                return true;
            }
            // increment(error) is used because ++ would throw. On a failure the iterator becomes
            // the end, the loop stops, and the names read so far are still scanned.
            for (; it != end; it.increment(error))
            {
                if (Cancelled(m_cancel))
                    return false;
                names.push_back(it->path().filename().string());
            }
            if (error)
                Unreadable(folder, failure::ReasonForErrno(error.value(), failure::Target::SourceFolder));
        }
        std::sort(names.begin(), names.end());

        for (const std::string& name : names)
        {
            if (Cancelled(m_cancel))
                return false;
            const std::string path = JoinName(folder, name);
            struct stat entry
            {
            };
            // stat follows links, so a linked folder is searched like a real one; m_visited is
            // what stops a loop.
            if (::stat(path.c_str(), &entry) != 0)
            {
                if (errno == ENAMETOOLONG)
                {
                    if (!PastPathMax(folder, name, path))
                        return false;
                    continue;
                }
                // A dangling link names nothing to convert; anything else
                // that cannot be looked at is reported if it would have been
                // taken.
                if (errno != ENOENT && HasMediaExtension(name))
                    Unreadable(path, failure::ReasonForErrno(errno, failure::Target::Source));
                continue;
            }
            if (S_ISDIR(entry.st_mode))
            {
                // With subfolder empty at the top, JoinName gives "Artist", then "Artist/Album"
                // one level down, without a leading slash.
                if (!Folder(path, JoinName(subfolder, name), entry))
                    return false;
            }
            else if (S_ISREG(entry.st_mode) && HasMediaExtension(name) && !m_sink.LeavesOut(path))
            {
                if (!File(path, subfolder))
                    return false;
            }
        }
        return true;
    }

    // What lies past the length a path may have (PATH_MAX, 4,096 bytes)
    // cannot be opened by its path, and so cannot be converted: each media
    // file there, found through the folders' descriptors, is named as
    // unreadable, so that it counts instead of being left out unsaid.
    bool PastPathMax(const std::string& folder, const std::string& name, const std::string& path)
    {
        // The folder's own path still fits the limit; only the path with the name added is too
        // long. From here on, entries are reached by a descriptor and a bare name.
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return true;
        const bool go = PastPathMaxAt(folderFd, name, path);
        ::close(folderFd);
        return go;
    }

    // Reports media files and descends into directories relative to folderFd. `path` is never
    // opened; it only serves to name the file to the sink. False comes only from cancellation.
    bool PastPathMaxAt(int folderFd, const std::string& name, const std::string& path)
    {
        if (Cancelled(m_cancel))
            return false;
        struct stat entry
        {
        };
        if (::fstatat(folderFd, name.c_str(), &entry, 0) != 0)
            return true;
        if (S_ISREG(entry.st_mode))
        {
            if (HasMediaExtension(name))
                Unreadable(path, failure::Reason::PathTooLong);
            return true;
        }
        // The same visited set as in Folder is used, so link loops end here too.
        if (!S_ISDIR(entry.st_mode) || !m_visited.insert({entry.st_dev, entry.st_ino}).second)
            return true;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return true;
        // On success the DIR owns fd and closedir closes it; only when fdopendir fails must fd be
        // closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr)
        {
            ::close(fd);
            return true;
        }
        std::vector<std::string> names;
        // readdir returns "." and "..", which directory_iterator leaves out by itself.
        while (const dirent* item = ::readdir(dir))
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        std::sort(names.begin(), names.end());
        bool go = true;
        // dirfd(dir) must stay valid for the nested calls, so the directory is closed only after
        // the loop, and each level of depth holds one descriptor open.
        for (const std::string& inner : names)
            if (!(go = PastPathMaxAt(::dirfd(dir), inner, JoinName(path, inner))))
                break;
        ::closedir(dir);
        return go;
    }

    bool File(const std::string& path, const std::string& subfolder)
    {
        MediaScanFile file;
        failure::Reason reason = failure::Reason::CannotReadFile;
        if (!ProbeMediaFile(path, file.size, reason))
        {
            Unreadable(path, reason);
            return true;
        }
        file.path = path;
        file.subfolder = subfolder;
        ++m_told;
        return m_sink.OnMediaFile(file);
    }

    void Unreadable(const std::string& path, failure::Reason reason)
    {
        ++m_told;
        m_sink.OnUnreadable(path, reason);
    }

    IMediaScanSink& m_sink;
    const std::atomic<bool>* m_cancel;
    // Device and inode together, since inode numbers are unique only within one device.
    std::set<FileId> m_visited;
    // What the sink has been told of so far: media files, paths that cannot
    // be read, and folders searched before (it was told of their files
    // then).
    std::uint64_t m_told = 0;
};
}

bool HasMediaExtension(const std::string& path)
{
    // Constant data with nothing to destroy: a search thread that outlives
    // its window may still be running while the program exits.
    static constexpr std::string_view kExtensions[] = {
        "mp3",  "mp2", "wma", "wmv", "asf", "wav", "flac", "ogg",  "oga",
        "opus", "m4a", "aac", "ac3", "mka", "mkv", "mp4",  "webm", "aiff",
    };
    const auto slash = path.rfind('/');
    // The last dot counts only after the last slash: "a.mp3/track" has its dot at 1 and its slash
    // at 5, so it has no extension. "song." gives an empty extension, which matches nothing.
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = path.substr(dot + 1);
    // Only ASCII letters are lowered, whatever the locale: "WMA" becomes "wma", and other bytes
    // stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
}

bool ScanMediaPaths(const std::vector<std::string>& paths, IMediaScanSink& sink, const std::atomic<bool>* cancel)
{
    CScan scan(sink, cancel);
    for (const std::string& path : paths)
    {
        if (!scan.Path(path))
            return false;
    }
    // A cancel raised after the last path was handled still makes the result false.
    return !Cancelled(cancel);
}

ReadableFileProbe ProbeReadableFile(const std::string& path)
{
    ReadableFileProbe probe;
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
    {
        probe.error = errno;
        return probe;
    }
    if (S_ISREG(info.st_mode))
    {
        // O_NONBLOCK lets the open return at once if a pipe is there by now, and O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
        {
            probe.error = errno;
            return probe;
        }
        // Overwrites the result of the first stat, so mode and size below describe the file
        // actually opened.
        const bool statted = ::fstat(fd, &info) == 0;
        // Saved before close, which may change errno.
        const int statError = errno;
        ::close(fd);
        if (!statted)
        {
            probe.error = statError;
            return probe;
        }
    }
    probe.mode = info.st_mode;
    if (S_ISREG(info.st_mode))
        probe.size = static_cast<std::uint64_t>(info.st_size);
    return probe;
}

bool ProbeMediaFile(const std::string& path, std::uint64_t& size, failure::Reason& reason)
{
    const ReadableFileProbe probe = ProbeReadableFile(path);
    if (probe.error != 0)
    {
        reason = failure::ReasonForErrno(probe.error, failure::Target::Source);
        return false;
    }
    // Catches both what the first stat found not to be a regular file and what fstat found after
    // the open. `size` is written only on success, `reason` only on failure.
    if (!S_ISREG(probe.mode))
    {
        reason = failure::ReasonForFileType(probe.mode);
        return false;
    }
    size = probe.size;
    return true;
}
