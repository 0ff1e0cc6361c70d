#include "convert/output/OutputNaming.h"

#include "convert/output/FolderFileSystem.h"
#include "settings/OutputSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace
{
constexpr char kOutputExtension[] = ".mp3";
constexpr char kDefaultPrefix[] = "_out";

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

// A-Z folded; for the reserved device names, which are ASCII.
std::string LowerAscii(std::string name)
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
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    key.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info
    {
    };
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
        key.name = FoldedName(key.name);
    return key;
}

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
// is joined to, each piece made portable when asked.
std::string SafeSubfolder(const std::string& subfolder, bool portable)
{
    std::string safe;
    for (const std::string& piece : PathPieces(subfolder))
    {
        if (!piece.empty() && piece != "." && piece != "..")
        {
            if (!safe.empty())
                safe += '/';
            safe += portable ? PortableName(piece) : piece;
        }
    }
    return safe;
}

// What memory cards and Windows refuse in a name: \ : * ? " < > | and the
// control characters (C0 and DEL; the C1 controls as UTF-8 encodes them).
std::string ReplaceRefusedCharacters(std::string name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f || std::string_view("\\:*?\"<>|").find(name[i]) != std::string_view::npos)
            out += '_';
        else if (byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(name[i + 1]) <= 0x9f)
        {
            out += '_';
            ++i;
        }
        else
            out += name[i];
    }
    return out;
}

bool IsReservedDeviceName(std::string base)
{
    base = LowerAscii(std::move(base));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul")
        return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

// The nearest folder at or above `folder` that exists: an output's folder
// may be made only when its file is.
std::string ExistingFolderAtOrAbove(std::string folder)
{
    while (!folder.empty())
    {
        struct stat info
        {
        };
        if (stat(folder.c_str(), &info) == 0)
            return folder;
        const std::size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
        if (slash == std::string::npos)
            return ".";
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    return ".";
}

// The name of wanted numbered `number` ("a (2).mp3"), its stem cut so that
// the number and the extension fit into one file name.
std::string NumberedName(const std::string& wanted, unsigned number)
{
    const SplitPath split = SplitSourcePath(wanted);
    const std::string tail = " (" + std::to_string(number) + ")";
    const std::size_t reserved = tail.size() + split.extension.size();
    const std::string stem = CutToBytes(split.name, NAME_MAX > reserved ? NAME_MAX - reserved : 0);
    return JoinPath(split.folder, stem + tail, split.extension);
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (EntryKeyOf(a) == EntryKeyOf(b))
        return true;
    FileId idA, idB;
    return FileIdentity(a, idA) && FileIdentity(b, idB) && idA == idB;
}
}

std::string CutToBytes(std::string text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

std::string PortableName(const std::string& name)
{
    std::string portable = ReplaceRefusedCharacters(name);
    while (!portable.empty() && (portable.back() == '.' || portable.back() == ' '))
        portable.pop_back();
    if (portable.empty())
        return "_";
    // Windows reserves the device names whatever follows the first dot.
    const std::size_t dot = portable.find('.');
    std::string base = portable.substr(0, dot);
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (IsReservedDeviceName(base))
        portable.insert(dot == std::string::npos ? portable.size() : dot, "_");
    return portable;
}

bool NeedsPortableNames(const std::string& folder)
{
    return IsWindowsFamilyFolder(ExistingFolderAtOrAbove(folder.empty() ? "." : folder));
}

std::optional<failure::Reason> OutputNameProblem(const std::string& outputPath)
{
    const std::string name = SplitSourcePath(outputPath).name + SplitSourcePath(outputPath).extension;
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX)
        return failure::Reason::OutputNameCannotExist;
    // The file system's own word on the name, without making anything.
    struct stat info
    {
    };
    if (lstat(outputPath.c_str(), &info) != 0 && (errno == ENAMETOOLONG || errno == EILSEQ || errno == EINVAL))
        return failure::Reason::OutputNameCannotExist;
    return std::nullopt;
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
    const SplitPath split = SplitSourcePath(source);
    // A record that was changed in memory may hold an empty prefix; beside
    // the source that would name an MP3 source itself.
    std::string prefix = settings.m_strPrefix.empty() ? std::string(kDefaultPrefix) : settings.m_strPrefix;
    const bool toSpecFolder = settings.OutputsToSpecFolder();
    const bool portable =
        settings.m_nPortableNames != 0 || NeedsPortableNames(toSpecFolder ? settings.m_strSpecFolder : split.folder);

    // A source named only ".wma" has an empty stem; its output is not to be
    // the hidden ".mp3".
    std::string stem = split.name.empty() ? std::string("_") : split.name;
    if (portable)
    {
        stem = PortableName(stem);
        prefix = ReplaceRefusedCharacters(prefix);
    }
    // The stem is cut, never the prefix or the extension, so that the name
    // fits into one file name.
    const auto fitted = [&](const std::string& tail) {
        const std::size_t reserved = tail.size() + std::strlen(kOutputExtension);
        return CutToBytes(stem, NAME_MAX > reserved ? NAME_MAX - reserved : 0) + tail;
    };

    if (toSpecFolder)
    {
        std::string folder = settings.m_strSpecFolder;
        if (const std::string below = SafeSubfolder(subfolder, portable); !below.empty())
            folder = JoinPath(folder, below, {});
        std::string output = JoinPath(folder, fitted({}), kOutputExtension);
        if (!SameFile(output, source))
            return output;
        return JoinPath(folder, fitted(prefix), kOutputExtension);
    }
    return JoinPath(split.folder, fitted(prefix), kOutputExtension);
}

CBatchOutputPaths::CBatchOutputPaths(const std::vector<std::string>& sources, int existingFiles)
    : m_nExistingFiles(existingFiles)
{
    for (const std::string& source : sources)
    {
        m_takenEntries.insert(EntryKeyOf(source));
        FileId id;
        if (FileIdentity(source, id))
            m_sourceFiles.insert(id);
    }
}

bool CBatchOutputPaths::IsTakenByBatch(const std::string& path) const
{
    if (m_takenEntries.count(EntryKeyOf(path)))
        return true;
    FileId id;
    return FileIdentity(path, id) && (m_sourceFiles.count(id) || m_claimedFiles.count(id) || m_writtenFiles.count(id));
}

bool CBatchOutputPaths::HoldsWrittenOutput(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    FileId id;
    return FileIdentity(path, id) && m_writtenFiles.count(id) != 0;
}

bool CBatchOutputPaths::IsTaken(const std::string& path) const
{
    if (IsTakenByBatch(path))
        return true;
    struct stat entry
    {
    };
    if (lstat(path.c_str(), &entry) != 0)
        return false;
    // A folder is never replaced by a file, whatever the choice.
    return m_nExistingFiles != OutputSettings::kReplaceExisting || S_ISDIR(entry.st_mode);
}

std::string CBatchOutputPaths::ClaimLocked(const std::string& wanted)
{
    std::string path = wanted;
    if (IsTaken(path))
    {
        for (unsigned number = 2;; ++number)
        {
            path = NumberedName(wanted, number);
            if (!IsTaken(path))
                break;
        }
    }
    m_takenEntries.insert(EntryKeyOf(path));
    // A file already there, reached later by another name (another case in
    // a folder that ignores case), is this claim's.
    FileId id;
    if (FileIdentity(path, id))
        m_claimedFiles.insert(id);
    return path;
}

std::string CBatchOutputPaths::Claim(const std::string& wanted)
{
    std::lock_guard lock(m_mutex);
    return ClaimLocked(wanted);
}

template <class Judge>
void CBatchOutputPaths::ForEachExistingName(const std::string& wanted, Judge judge) const
{
    for (unsigned number = 1;; ++number)
    {
        const std::string path = number == 1 ? wanted : NumberedName(wanted, number);
        struct stat entry
        {
        };
        // A gap at the unnumbered name alone: the user may have removed it
        // and kept a numbered one.
        if (lstat(path.c_str(), &entry) != 0)
        {
            if (number == 1)
                continue;
            return;
        }
        if (judge(path, number == 1))
            return;
    }
}

CBatchOutputPaths::OutputClaim CBatchOutputPaths::ClaimFor(const std::string& wanted, const SourceIdentity& identity)
{
    std::lock_guard lock(m_mutex);
    OutputClaim claim;
    if (m_nExistingFiles == OutputSettings::kSkipUpToDate)
    {
        std::optional<std::string> upToDate, stale, earlier;
        ForEachExistingName(wanted, [&](const std::string& path, bool unnumbered) {
            // What another file of this batch claimed, or a source, is
            // never this source's output.
            if (IsTakenByBatch(path))
                return false;
            switch (JudgeExistingOutput(path, identity, unnumbered))
            {
            case ExistingOutput::UpToDate:
                upToDate = path;
                return true;
            case ExistingOutput::Stale:
                if (!stale)
                    stale = path;
                break;
            case ExistingOutput::EarlierVersion:
                earlier = path;
                break;
            case ExistingOutput::NotOurs:
                break;
            }
            return false;
        });
        if (upToDate || stale || earlier)
        {
            claim.path = upToDate ? *upToDate : stale ? *stale : *earlier;
            claim.upToDate = upToDate.has_value();
            claim.replace = !upToDate && stale.has_value();
            claim.adopt = !upToDate && !stale;
            m_takenEntries.insert(EntryKeyOf(claim.path));
            return claim;
        }
    }
    claim.path = ClaimLocked(wanted);
    claim.replace = m_nExistingFiles == OutputSettings::kReplaceExisting;
    return claim;
}

std::optional<std::string> CBatchOutputPaths::FindUpToDate(const std::string& wanted,
                                                           const SourceIdentity& identity) const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::string> found;
    ForEachExistingName(wanted, [&](const std::string& path, bool) {
        FileId id;
        if (FileIdentity(path, id) && (m_writtenFiles.count(id) || m_sourceFiles.count(id)))
            return false;
        if (JudgeExistingOutput(path, identity, false) == ExistingOutput::UpToDate)
            found = path;
        return found.has_value();
    });
    return found;
}

void CBatchOutputPaths::MarkWritten(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_takenEntries.insert(EntryKeyOf(path));
    FileId id;
    if (FileIdentity(path, id))
        m_writtenFiles.insert(id);
}

std::optional<failure::Reason> CreateOutputFolder(const std::string& outputPath)
{
    const std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
    if (folder.empty())
        return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return failure::Reason::CannotCreateOutputFolder;
    return std::nullopt;
}
