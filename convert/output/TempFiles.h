#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// The temporary files of this process: each decode writes into a fresh WAV
// file in the user's temporary folder ($TMPDIR, else /tmp), and each output is
// written under a hidden name beside its final one (see PendingOutput.h).
// Every path made is recorded in one process-wide list. A file is deleted as
// soon as its turn in the batch ends (DeleteTempFile); whatever is still
// listed when the process exits (by returning from main or by exit()) is
// deleted then.
//
// A process killed by a signal cannot clean up, so every temporary file of
// ours carries "kestrune-<token>" in its name, <token> being a random token of
// the process that made it, and the process holds an flock on
// <tmp>/kestrune-<token>.lock for its whole life (taken on first use). A later
// start (SweepStaleTempFiles) removes the files whose lock nobody holds.
//
// Paths are UTF-8. Every function here may be called from any thread.
//
// Three parts: the list of this process's temporary files (TempFiles.cpp),
// the process lock with the output folders noted in it (TempFileLock.cpp),
// and the sweep of stale files (TempFileSweep.cpp).

// --- The list of temporary files

class CTempFileList
{
public:
    CTempFileList() = default;
    CTempFileList(const CTempFileList&) = delete;
    CTempFileList& operator=(const CTempFileList&) = delete;

    // The listed paths, oldest first.
    std::vector<std::string> Paths() const;
    std::size_t Size() const;
    bool Contains(const std::string& path) const;

private:
    friend bool MakeTempFilePath(CTempFileList& list, std::string& out);
    friend void AddTempFile(CTempFileList& list, const std::string& path);
    friend bool ForgetTempFile(CTempFileList& list, const std::string& path);
    friend bool DeleteTempFile(CTempFileList& list, const std::string& path);
    friend void DeleteTempFiles();

    void Add(const std::string& path);
    bool Remove(const std::string& path);
    std::vector<std::string> TakeAll();

    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// The process-wide list. The first call creates it and arranges for
// DeleteTempFiles() to run at process exit; a process that never calls it
// deletes nothing at exit.
CTempFileList& TempFileList();

// Makes a new temporary path, <tmp>/kestrune-<token>-<uuid>.wav, and records
// it in `list`. The file itself is not created: whoever writes it creates it
// exclusively. Returns false, leaving `out` and `list` unchanged, when no
// UUID can be made or the temporary folder does not exist or cannot be
// written into.
bool MakeTempFilePath(CTempFileList& list, std::string& out);

// One temporary WAV path of the process-wide list, owned: the file at it
// (whoever created it) is deleted, and the path dropped from the list, when
// the handle is reset or destroyed. One thread at a time.
class CTempFile
{
public:
    CTempFile() = default;
    ~CTempFile() { Reset(); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // Makes a new path (see MakeTempFilePath), after deleting the one held.
    // False when none can be made; the handle then holds nothing.
    bool Make();
    // Deletes the file and forgets the path. Idempotent.
    void Reset();

    // Empty when the handle holds nothing.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Records a temporary file made elsewhere (a hidden output), so that the exit
// sweep deletes it; ForgetTempFile drops it from the list without touching
// the file (it was committed). ForgetTempFile returns whether it was listed.
void AddTempFile(CTempFileList& list, const std::string& path);
bool ForgetTempFile(CTempFileList& list, const std::string& path);

// Ends one temporary file's life early: when `path` is in `list`, deletes the
// file (if it is there) and removes the path from the list. Returns whether
// the path was listed; a path that is not listed is left alone, so a stale or
// empty path can never delete anything else.
bool DeleteTempFile(CTempFileList& list, const std::string& path);

// Deletes every listed file and empties the list. Runs by itself at process
// exit; does nothing when TempFileList() was never called. A file that cannot
// be deleted stays; nothing is reported.
void DeleteTempFiles();

// --- The process lock

// This process's token (32 lower-case hex digits), made on the first call,
// which also takes the process's lock in the temporary folder (the folder of
// that moment: the lock stays there if $TMPDIR changes later). When the lock
// cannot be taken (no writable temporary folder) the token is still made;
// no WAV of ours can be in that folder then, and hidden outputs without a
// lock are never swept.
const std::string& TempFileToken();

// "kestrune-<token>": the part of every temporary file name of this process.
std::string TempFileTag();

// Notes in this process's lock file that hidden outputs are made in
// `folder` (an absolute path), so that a later start finds them after a
// kill even when it does not know that folder. CPendingOutput calls it.
void RecordOutputFolder(const std::filesystem::path& folder);

// --- The sweep of stale files

// Removes the temporary files of processes that are gone: temporary WAVs in
// the temporary folder and hidden outputs, in the temporary folder, in each
// folder of `outputFolders` and in each folder the process noted
// (RecordOutputFolder), whose lock in the temporary folder is free, or
// whose lock file is not there (another run's temporary folder, or a
// cleaner took it) and that have not changed for a day; and then
// those free lock files, but for one whose noted folder could not be opened,
// which is kept for a later start. Files of a
// living process (this one included) and files that are not ours are left
// alone; only regular files are removed and no link is followed into
// another folder. Returns how many files it removed (lock files not
// counted). Called at start-up by the window and by vornal-convert; any
// thread.
std::size_t SweepStaleTempFiles(const std::vector<std::filesystem::path>& outputFolders = {});
