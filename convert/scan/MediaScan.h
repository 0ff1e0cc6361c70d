#pragma once

#include <sys/types.h>

#include "platform/failure/Failure.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Finds the media files among paths given by the user: files taken as they
// are, folders searched through. No GUI; the window's drop and the
// command-line converter share it.
//
// A given file is taken whatever its name, as the open-file dialog takes it.
// A given folder yields, recursively and in name order (byte order of each
// name, a folder's contents at the folder's own place), every regular file
// whose extension is a media extension, in any case. A folder reached twice
// (through a symlink, or a link that loops back) is searched once. A media
// file whose path is longer than a path may be (PATH_MAX) cannot be
// converted: it is named as unreadable (Reason::PathTooLong).
//
// Threads: any thread; the scan runs on the caller's thread and calls the
// sink there. Nothing is shared between scans.

// One file found. `subfolder` is where it lies below the folder that was
// given ("Artist/Album" for Music/Artist/Album/01.wma given as Music), empty
// for a file given by itself or lying in the given folder itself.
struct MediaScanFile
{
    std::string path;
    std::string subfolder;
    std::uint64_t size = 0;
};

class IMediaScanSink
{
public:
    virtual ~IMediaScanSink() = default;
    // A file that opens for reading. Return false to end the scan.
    virtual bool OnMediaFile(const MediaScanFile& file) = 0;
    // A given path, a media file or a folder that cannot be read, and why:
    // the reason the decode would give for the same file.
    virtual void OnUnreadable(const std::string& path, failure::Reason reason) = 0;
    // A given folder that holds no media file (nor one that cannot be read),
    // in it or below it.
    virtual void OnNoMediaFiles(const std::string& /*folder*/) {}
    // Whether a media file found in a folder is left out (the program's own
    // outputs are, when they lie among the sources). Never asked of a path
    // given by itself: that is taken as asked.
    virtual bool LeavesOut(const std::string& path)
    {
        (void)path;
        return false;
    }
};

// Whether a folder's file is taken by its name: its extension is one of mp3,
// mp2, wma, wmv, asf, wav, flac, ogg, oga, opus, m4a, aac, ac3, mka, mkv,
// mp4, webm, aiff, in any case.
bool HasMediaExtension(const std::string& path);

// Scans each path in the order given. Returns false when cancel was raised
// (checked before every entry) or the sink ended the scan; true otherwise.
bool ScanMediaPaths(const std::vector<std::string>& paths, IMediaScanSink& sink,
                    const std::atomic<bool>* cancel = nullptr);

// What reading path would find, looked at without ever blocking: a stat
// first, so that what is not a regular file is never opened (opening a pipe
// waits for a writer for ever, and opening a device can do things), then a
// non-blocking open of the regular file and a look at what was opened,
// should a pipe have taken the file's place in between.
struct ReadableFileProbe
{
    int error = 0;          // errno of the stat or open that failed, else 0
    mode_t mode = 0;        // the type found (st_mode) when error is 0
    std::uint64_t size = 0; // its length when it is a regular file
};
ReadableFileProbe ProbeReadableFile(const std::string& path);

// Opens path for reading the way a file is added: it must be a regular file
// that opens (a pipe or a device is refused without waiting on it). Gives its
// size, or why it cannot be added (failure::ReasonForErrno for a source,
// failure::ReasonForFileType), as the decode would say it.
bool ProbeMediaFile(const std::string& path, std::uint64_t& size, failure::Reason& reason);
