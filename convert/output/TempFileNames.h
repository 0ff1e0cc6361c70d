#pragma once

// What the three parts of our temporary-file handling share (see
// TempFiles.h): the names every temporary file of ours carries, the lock
// file's notes, and which process cleans up at exit. Not for use outside
// TempFiles.cpp, TempFileLock.cpp and TempFileSweep.cpp.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tempfiles
{
//   kestrune-<token>.lock, kestrune-<token>-<uuid>.wav, .<name>.kestrune-<token>-<n>
inline constexpr char kProgramTag[] = "kestrune-";
inline constexpr std::size_t kTokenLength = 32;
inline constexpr char kLockExtension[] = ".lock";
inline constexpr char kWavExtension[] = ".wav";

// "kestrune-<token>.lock": the name of a process's lock file in its
// temporary folder.
std::string LockName(const std::string& token);

// The folders a process noted in its lock file (see RecordOutputFolder),
// read from the lock's descriptor.
std::vector<std::string> NotedFolders(int lockFd);

// The process whose exit cleans up (0 before TempFileList() was first
// called): a child made by fork() that exits without exec'ing shares our
// files and our lock, and must leave both alone.
pid_t TempFilesOwner();
}
