#pragma once

// The encoder's output file, written through a buffer of our own so that
// every byte is known to have reached the system when Flush returns true.

#include "platform/failure/Failure.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

class CMp3OutputFile
{
public:
    CMp3OutputFile() = default;
    ~CMp3OutputFile() { Close(); }
    CMp3OutputFile(const CMp3OutputFile&) = delete;
    CMp3OutputFile& operator=(const CMp3OutputFile&) = delete;

    // Creates or truncates the file; a link at the path is not followed.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const std::uint8_t* data, std::size_t n);
    bool Flush();
    bool Close();

    // Why the last call that returned false failed, in the user's words
    // (DiskFull when the disk is full).
    failure::Reason FailureReason() const;

private:
    bool Failed();

    int m_fd = -1;
    int m_error = 0;
    std::vector<std::uint8_t> m_pending;
};
