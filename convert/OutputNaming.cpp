#include "convert/OutputNaming.h"

#include "settings/OutputSettings.h"

#include <sys/stat.h>

#include <filesystem>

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

std::string NormalKey(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().string();
}

bool FileIdentity(const std::string& path, std::pair<dev_t, ino_t>& id)
{
    struct stat info{};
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
    std::size_t start = 0;
    while (start <= subfolder.size())
    {
        std::size_t end = subfolder.find('/', start);
        if (end == std::string::npos)
            end = subfolder.size();
        const std::string piece = subfolder.substr(start, end - start);
        if (!piece.empty() && piece != "." && piece != "..")
        {
            if (!safe.empty())
                safe += '/';
            safe += piece;
        }
        start = end + 1;
    }
    return safe;
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (NormalKey(a) == NormalKey(b))
        return true;
    std::pair<dev_t, ino_t> idA, idB;
    return FileIdentity(a, idA) && FileIdentity(b, idB) && idA == idB;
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

std::string MakeOutputFilePath(const std::string& source, const OutputSettings& settings,
                               const std::string& subfolder)
{
    SplitPath split = SplitSourcePath(source);
    // A record that was changed in memory may hold an empty prefix; beside
    // the source that would name an MP3 source itself.
    const std::string prefix = settings.m_strPrefix.empty() ? std::string(kDefaultPrefix) : settings.m_strPrefix;

    if (settings.m_nFolderChoose != 0 && !settings.m_strSpecFolder.empty())
    {
        std::string folder = settings.m_strSpecFolder;
        if (const std::string below = SafeSubfolder(subfolder); !below.empty())
            folder = JoinPath(folder, below, {});
        std::string output = JoinPath(folder, split.name, kOutputExtension);
        if (!SameFile(output, source))
            return output;
        return JoinPath(folder, split.name + prefix, kOutputExtension);
    }
    return JoinPath(split.folder, split.name + prefix, kOutputExtension);
}

CBatchOutputPaths::CBatchOutputPaths(const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
    {
        m_sources.insert(NormalKey(source));
        std::pair<dev_t, ino_t> id;
        if (FileIdentity(source, id))
            m_sourceFiles.insert(id);
    }
}

bool CBatchOutputPaths::IsTaken(const std::string& path) const
{
    std::string key = NormalKey(path);
    if (m_claimed.count(key) || m_sources.count(key))
        return true;
    std::pair<dev_t, ino_t> id;
    return FileIdentity(path, id) && m_sourceFiles.count(id);
}

std::string CBatchOutputPaths::Claim(const std::string& wanted)
{
    std::lock_guard lock(m_mutex);
    std::string path = wanted;
    if (IsTaken(path))
    {
        SplitPath split = SplitSourcePath(wanted);
        for (unsigned number = 2;; ++number)
        {
            path = JoinPath(split.folder, split.name + " (" + std::to_string(number) + ")", split.extension);
            if (!IsTaken(path))
                break;
        }
    }
    m_claimed.insert(NormalKey(path));
    return path;
}

bool CreateOutputFolder(const std::string& outputPath, std::string& reason)
{
    const std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
    if (folder.empty())
        return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
    {
        reason = "cannot create the output folder";
        return false;
    }
    return true;
}
