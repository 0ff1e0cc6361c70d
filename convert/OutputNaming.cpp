/*
 * Works out the output path for a source and keeps the outputs of a batch off each other and off
 * the sources. MakeOutputFilePath builds the wanted path from strings and asks the disk only
 * whether it would be the source itself; CBatchOutputPaths::Claim then numbers it until it is
 * free. Both compare paths through EntryKeyOf, which identifies a folder entry even before the
 * file exists, and FileIdentity, which identifies an existing file. The batch's sets are filled by
 * the constructor, Claim and MarkWritten, the last two under the mutex.
 */
#include "convert/OutputNaming.h"

#include "settings/OutputSettings.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>

namespace
{
constexpr char kOutputExtension[] = ".mp3";
constexpr char kDefaultPrefix[] = "_out";

// An empty folder gets no slash, since "/song.mp3" would land in the root folder instead of
// staying relative.
std::string JoinPath(std::string folder, const std::string& name, const std::string& extension)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string path = std::move(folder);
    path += name;
    if (!extension.empty())
    {
        if (extension.front() != '.')
            path += '.';
        path += extension;
    }
    return path;
}

using EntryKey = CBatchOutputPaths::EntryKey;
using FileId = std::pair<dev_t, ino_t>;

// File systems that look names up without regard to case.
bool IgnoresCase(const std::string& folder)
{
    struct statfs info
    {
    };
    if (statfs(folder.c_str(), &info) == 0)
    {
        // Where f_type is a signed 32-bit field, 0xff534d42 arrives as a negative number; the cast
        // lets it match its case label.
        switch (static_cast<unsigned long>(info.f_type))
        {
        case 0x4d44:     // FAT (msdos, vfat)
        case 0x2011bab0: // exFAT
        case 0x5346544e: // NTFS
        case 0x7366746e: // NTFS (ntfs3)
        case 0x517b:     // SMB
        case 0xff534d42: // CIFS
        case 0xfe534d42: // SMB2
        case 0x482b:     // HFS+
            return true;
        default:
            break;
        }
    }
    // A folder of a file system that folds case per folder (ext4, f2fs).
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    // A folder that may be entered but not read fails here and counts as case-sensitive.
    if (fd < 0)
        return false;
    int flags = 0;
    // File systems without inode flags refuse the ioctl, so flags counts only after a successful
    // call.
    const bool folded = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    close(fd);
    return folded;
}

// Touches A to Z only. The bytes of longer UTF-8 characters are all 0x80 or above, so none of them
// is altered.
std::string FoldCase(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The path's folder by identity plus its name, as the kernel resolves it
// ("a/link/../b" is whatever the link's parent holds, not "a/b").
EntryKey EntryKeyOf(const std::string& path)
{
    EntryKey key;
    const std::size_t slash = path.rfind('/');
    // "song.wma" gives ".", "/song.wma" gives "/" and "/music/song.wma" gives "/music".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    key.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info
    {
    };
    // stat follows links, so a folder reached through a symlink yields the same numbers as its
    // real path. An empty name, "." or ".." is no entry of its own in that folder.
    if (key.name.empty() || key.name == "." || key.name == ".." || stat(folder.c_str(), &info) != 0)
    {
        // Nothing on disk to ask: the spelling is all there is, and a path
        // that reaches no folder can never be written anyway.
        key.name = std::filesystem::path(path).lexically_normal().string();
        return key;
    }
    key.folderDevice = info.st_dev;
    key.folderInode = info.st_ino;
    if (IgnoresCase(folder))
        key.name = FoldCase(std::move(key.name));
    return key;
}

// Follows a final link, so a symlink or hard link shares the identity of its target. For a missing
// file or dangling link it returns false and leaves id unchanged.
bool FileIdentity(const std::string& path, FileId& id)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

// subfolder without the pieces that lead nowhere or out of the folder it
// is joined to.
std::string SafeSubfolder(const std::string& subfolder)
{
    std::string safe;
    for (const std::string& piece : PathPieces(subfolder))
    {
        // ".." is dropped, not resolved: "/Artist/../Album" becomes "Artist/Album".
        if (!piece.empty() && piece != "." && piece != "..")
        {
            if (!safe.empty())
                safe += '/';
            safe += piece;
        }
    }
    return safe;
}

bool SameFile(const std::string& a, const std::string& b)
{
    // The entry comparison also works for an output that does not exist yet; the identities below
    // catch two entries that link to one file.
    if (EntryKeyOf(a) == EntryKeyOf(b))
        return true;
    FileId idA, idB;
    return FileIdentity(a, idA) && FileIdentity(b, idB) && idA == idB;
}
}

std::vector<std::string> PathPieces(const std::string& path)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = path.find('/', start);
        if (end == std::string::npos)
        {
            // After a trailing '/', start equals the path's length; substr allows that and gives
            // the final empty piece.
            pieces.push_back(path.substr(start));
            return pieces;
        }
        pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

SplitPath SplitSourcePath(const std::string& path)
{
    SplitPath split;
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    split.folder = path.substr(0, nameStart);
    std::size_t dot = path.rfind('.');
    // A dot before nameStart belongs to a folder: "/a.b/song" has no extension, while
    // "/a.b/song.tar.gz" splits into "song.tar" and ".gz".
    if (dot != std::string::npos && dot >= nameStart)
    {
        split.name = path.substr(nameStart, dot - nameStart);
        split.extension = path.substr(dot);
    }
    else
        split.name = path.substr(nameStart);
    return split;
}

std::string MakeOutputFilePath(const std::string& source, const OutputSettings& settings, const std::string& subfolder)
{
    SplitPath split = SplitSourcePath(source);
    // A record that was changed in memory may hold an empty prefix; beside
    // the source that would name an MP3 source itself.
    const std::string prefix = settings.m_strPrefix.empty() ? std::string(kDefaultPrefix) : settings.m_strPrefix;

    if (settings.OutputsToSpecFolder())
    {
        std::string folder = settings.m_strSpecFolder;
        if (const std::string below = SafeSubfolder(subfolder); !below.empty())
            folder = JoinPath(folder, below, {});
        std::string output = JoinPath(folder, split.name, kOutputExtension);
        // With /converted/song.mp3 as the source and /converted as the specific folder, the result
        // becomes /converted/song_out.mp3 when the prefix is "_out".
        if (!SameFile(output, source))
            return output;
        return JoinPath(folder, split.name + prefix, kOutputExtension);
    }
    return JoinPath(split.folder, split.name + prefix, kOutputExtension);
}

CBatchOutputPaths::CBatchOutputPaths(const std::vector<std::string>& sources, bool replaceExisting)
    : m_bReplaceExisting(replaceExisting)
{
    for (const std::string& source : sources)
    {
        // Sources are entered before any claim, so the first output cannot take the name of a
        // source that comes later in the list.
        m_takenEntries.insert(EntryKeyOf(source));
        FileId id;
        if (FileIdentity(source, id))
            m_sourceFiles.insert(id);
    }
}

// The caller holds m_mutex. The batch's own entries are tested first because they block a path
// whatever m_bReplaceExisting says.
bool CBatchOutputPaths::IsTaken(const std::string& path) const
{
    if (m_takenEntries.count(EntryKeyOf(path)))
        return true;
    FileId id;
    if (FileIdentity(path, id) && (m_sourceFiles.count(id) || m_writtenFiles.count(id)))
        return true;
    struct stat entry
    {
    };
    // lstat does not follow the link, so a dangling link counts as something already there.
    if (lstat(path.c_str(), &entry) != 0)
        return false;
    // A folder is never replaced by a file, whatever the choice.
    return !m_bReplaceExisting || S_ISDIR(entry.st_mode);
}

std::string CBatchOutputPaths::Claim(const std::string& wanted)
{
    // Held from the check to the insert, so two threads wanting the same path cannot both find it
    // free.
    std::lock_guard lock(m_mutex);
    std::string path = wanted;
    if (IsTaken(path))
    {
        SplitPath split = SplitSourcePath(wanted);
        for (unsigned number = 2;; ++number)
        {
            // Numbers go before the extension, and each candidate passes the full check: if "a_out
            // (2).mp3" is a source, "a_out (3).mp3" is tried next.
            path = JoinPath(split.folder, split.name + " (" + std::to_string(number) + ")", split.extension);
            if (!IsTaken(path))
                break;
        }
    }
    m_takenEntries.insert(EntryKeyOf(path));
    return path;
}

void CBatchOutputPaths::MarkWritten(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_takenEntries.insert(EntryKeyOf(path));
    FileId id;
    // The identity can be read only once the file stands at path, so a call before that records
    // just the name.
    if (FileIdentity(path, id))
        m_writtenFiles.insert(id);
}

std::optional<failure::Reason> CreateOutputFolder(const std::string& outputPath)
{
    const std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
    // A bare file name has no parent; it goes into the current folder.
    if (folder.empty())
        return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The result of create_directories is ignored because it is also false when the folder was
    // already there.
    if (error || !std::filesystem::is_directory(folder, error))
        return failure::Reason::CannotCreateOutputFolder;
    return std::nullopt;
}
