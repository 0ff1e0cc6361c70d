#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/failure/Failure.h"

// An output being written. The MP3 is not written at its final path: an
// encode that fails, is cancelled or runs out of disk would otherwise leave a
// truncated file where a good one was, and a link at the final path would
// have its other name's file rewritten. Instead the output is a new file in
// the final path's folder under a hidden name,
//     .<final file name>.kestrune-<token>-<n>   (<n> counts within the process)
// created exclusively (no link followed) with the mode of any new file (0666
// less the umask), and renamed onto the final name only once it is complete.
//
// The file is recorded in the process's temporary file list, so the exit
// sweep removes it, and its name carries the process's token, so a later
// start removes it after a kill (see TempFiles.h). The destructor removes it
// unless it was committed.
//
// One object belongs to one thread at a time; different objects may be used
// on different threads at once.
class CPendingOutput
{
public:
    // Creates the hidden file beside `finalPath`. Returns nullptr and sets
    // `reason` (Reason::OutputFolderNotWritable, OutputFolderNotFound,
    // DiskFull, CannotWriteOutput, or OutputNameCannotExist when the folder
    // can be written but refuses the name) when it cannot be created.
    static std::unique_ptr<CPendingOutput> Create(const std::filesystem::path& finalPath, failure::Reason& reason);

    ~CPendingOutput();
    CPendingOutput(const CPendingOutput&) = delete;
    CPendingOutput& operator=(const CPendingOutput&) = delete;

    // Where the encoder (and the tag writer) write. It exists from Create on.
    const std::filesystem::path& Path() const { return m_path; }

    enum class CommitResult
    {
        Committed, // the file now is `finalPath`; the destructor leaves it
        Exists,    // replace == false and something is at `finalPath`: nothing changed
        Failed     // `reason` says why; nothing at `finalPath` changed, unless
                   // Committed() (the file is there but its folder could not
                   // be flushed: it may not survive a power cut)
    };

    // Starts flushing the file to disk on a thread of its own, for a file
    // whose bytes and times are final: whatever runs meanwhile (the check of
    // the output) does not wait for the disk, and Commit waits for this flush
    // instead of making its own. Without a thread to be had, Commit flushes.
    void StartSync();

    // Flushes the file to disk (or waits for StartSync's flush and takes its
    // outcome), then renames it onto `finalPath`, which must be
    // in the folder given to Create. With replace == false nothing that is at
    // `finalPath` (file, folder, link, dangling link) is ever replaced, not
    // even by a file that appears there meanwhile; the hidden file is kept, so
    // the caller may commit it under another name. With replace == true an
    // existing entry is replaced as an entry: a link there is replaced, never
    // written through. Finally flushes the folder, so the new name survives a
    // power cut; a folder that cannot be flushed fails the commit.
    CommitResult Commit(const std::filesystem::path& finalPath, bool replace, failure::Reason& reason);

    bool Committed() const { return m_bCommitted; }

    // Tests only: makes Commit(.., false, ..) behave as on a file system that
    // refuses an atomic no-replace rename, so the fallback runs.
    static void ForceNoReplaceFallbackForTesting(bool force);

private:
    CPendingOutput(int folderFd, std::filesystem::path folder, std::string hiddenName);

    // Flushes the file once, or takes StartSync's flush: its errno, 0 when it
    // succeeded. The outcome is kept: an fsync after a failed one may no
    // longer see the write that was lost.
    int Sync();

    int m_folderFd = -1;
    std::filesystem::path m_folder;
    std::string m_hiddenName;
    std::filesystem::path m_path;
    bool m_bCommitted = false;
    std::future<int> m_sync;        // StartSync's flush, until Commit takes it
    std::optional<int> m_syncError; // its outcome once taken
};
