#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The temporary WAV files of this process: each decode writes into a fresh
// file in the user's temporary folder ($TMPDIR, else /tmp), named by a random
// UUID: <tmp>/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.tmp. Every path made is
// recorded in one process-wide list. A file is deleted as soon as its turn in
// the batch ends (DeleteTempFile); whatever is still listed when the process
// exits (by returning from main or by exit()) is deleted then. A process
// killed by a signal leaves its files behind.
//
// Paths are UTF-8. Every function here may be called from any thread.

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

// Makes a new temporary path and records it in `list`. The file itself is not
// created. Returns false, leaving `out` and `list` unchanged, when no UUID can
// be made or the temporary folder does not exist or cannot be written into.
bool MakeTempFilePath(CTempFileList& list, std::string& out);

// Ends one temporary file's life early: when `path` is in `list`, deletes the
// file (if it is there) and removes the path from the list. Returns whether
// the path was listed; a path that is not listed is left alone, so a stale or
// empty path can never delete anything else.
bool DeleteTempFile(CTempFileList& list, const std::string& path);

// Deletes every listed file and empties the list. Runs by itself at process
// exit; does nothing when TempFileList() was never called. A file that cannot
// be deleted stays; nothing is reported.
void DeleteTempFiles();
