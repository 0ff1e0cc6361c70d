/*
 * Turns the FILE arguments into the list of files to convert, and names the folders that may hold
 * outputs. The main function makes the arguments absolute first, because the collector compares
 * path text to tell an argument from a file found in a folder. The scan then reports to the
 * collector, which gathers files and counts failures; a count above zero makes the exit status 1
 * even when the gathered files all convert.
 */
#include "tools/vornal_convert/ArgumentFiles.h"

#include "convert/output/OutputNaming.h"
#include "convert/output/SourceRecord.h"
#include "res/Gettext.h"
#include "settings/OutputSettings.h"
#include "tools/vornal_convert/Terminal.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace cli
{
std::string AbsolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string whole = path;
    if (whole.front() != '/')
    {
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (!ec)
            whole = current.string() + "/" + whole;
    }
    std::string clean;
    const std::vector<std::string> parts = PathPieces(whole);
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        // Empty pieces go, and so does "." unless it is the last piece: in /home/u, "./a//b.mp3"
        // becomes "/home/u/a/b.mp3", while a closing "/." stays.
        if (!part.empty() && (part != "." || last))
        {
            // Still relative here means the current folder could not be read; the path then stays
            // relative instead of gaining a slash that would point it at the root.
            if (clean.empty() && whole.front() != '/')
                clean = part;
            else
                clean += "/" + part;
        }
    }
    return clean.empty() ? "/" : clean;
}

// The sources' own folders are listed even when outputs go to one chosen folder.
std::vector<std::filesystem::path> OutputFolders(const SettingsOverride& override,
                                                 const std::vector<std::string>& files)
{
    const OutputSettings settings = override.Load();
    std::vector<std::filesystem::path> folders;
    if (settings.OutputsToSpecFolder())
        folders.emplace_back(settings.m_strSpecFolder);
    std::set<std::filesystem::path> beside;
    for (const std::string& file : files)
    {
        std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (beside.insert(folder).second)
            folders.push_back(std::move(folder));
    }
    return folders;
}

CArgumentFiles::CArgumentFiles(const std::vector<std::string>& arguments)
    : m_arguments(arguments.begin(), arguments.end())
{
}

bool CArgumentFiles::LeavesOut(const std::string& path)
{
    return IsOwnOutput(path);
}

bool CArgumentFiles::OnMediaFile(const MediaScanFile& file)
{
    // A file that an earlier argument or folder already brought, by the
    // same or another path, is converted once; a FILE argument that
    // repeats one is named.
    struct stat info
    {
    };
    // stat follows symbolic links, so a link and its target share one device and inode pair. When
    // it fails, the path text alone decides.
    const bool exists = stat(file.path.c_str(), &info) == 0;
    if (!m_seen.insert(file.path).second || (exists && !m_seenFiles.insert({info.st_dev, info.st_ino}).second))
    {
        if (m_arguments.count(file.path))
            GivenTwice(file.path);
        return true;
    }
    files.push_back(file);
    return true;
}

void CArgumentFiles::OnUnreadable(const std::string& path, failure::Reason reason)
{
    // An argument's first failure is reported and counted; its repeat is only named. Paths found
    // inside folders are not remembered here.
    if (m_arguments.count(path) && !m_unreadable.insert(path).second)
    {
        GivenTwice(path);
        return;
    }
    std::fprintf(stderr, "vornal-convert: %s: %s\n", ForTerminal(path).c_str(), res::Tr(failure::Text(reason)));
    ++failed;
}

void CArgumentFiles::OnNoMediaFiles(const std::string& folder)
{
    // TRANSLATORS: vornal-convert, for a folder given on its command line
    // that holds no media file; %s is the folder.
    std::fprintf(stderr, "vornal-convert: %s\n", res::Formatted(N_("no media files in %s"), ForTerminal(folder)).c_str());
    ++failed;
}

void CArgumentFiles::GivenTwice(const std::string& path)
{
    std::fprintf(stderr, "vornal-convert: %s\n",
                 res::Formatted(N_("%s: given more than once, converted once"), ForTerminal(path)).c_str());
}
}
