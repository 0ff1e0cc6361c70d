#pragma once

#include "convert/batch/FileJob.h"
#include "convert/scan/MediaScan.h"

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cli
{
// The path as given, made absolute, without "." components or doubled
// slashes. ".." stays: after a symlinked folder it leads where the kernel
// says, which a rewrite by text could not know.
std::string AbsolutePath(const std::string& path);

// Where this run's outputs go: the hidden files of a killed run are there.
std::vector<std::filesystem::path> OutputFolders(const SettingsOverride& override,
                                                 const std::vector<std::string>& files);

// The files that the FILE arguments stand for, each once, in the order given:
// a folder by the media files in it. What cannot be read, and a folder
// without media files, is named on standard error and counted as failed.
class CArgumentFiles : public IMediaScanSink
{
public:
    explicit CArgumentFiles(const std::vector<std::string>& arguments);

    bool OnMediaFile(const MediaScanFile& file) override;
    void OnUnreadable(const std::string& path, failure::Reason reason) override;
    void OnNoMediaFiles(const std::string& folder) override;
    // Our own outputs found in a folder are no sources.
    bool LeavesOut(const std::string& path) override;

    std::vector<MediaScanFile> files;
    // Arguments, or files and folders in them, that brought nothing to
    // convert: they count as failed for the exit status.
    int failed = 0;

private:
    static void GivenTwice(const std::string& path);

    const std::set<std::string> m_arguments;
    std::set<std::string> m_seen;
    std::set<std::pair<dev_t, ino_t>> m_seenFiles;
    std::set<std::string> m_unreadable;
};
}
