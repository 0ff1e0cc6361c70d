// Whole-buffer reads and writes on a file descriptor.

#include "platform/fileio/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace fileio
{
namespace
{
// Calls transfer(pointer, bytes left, offset) until every byte has moved.
template <typename Byte, typename Transfer>
bool Loop(Byte* p, std::size_t n, off_t offset, Transfer transfer)
{
    // With n at 0 this succeeds without a system call.
    while (n > 0)
    {
        const ssize_t done = transfer(p, n, offset);
        // An interrupted call moved nothing, so it is repeated with the same pointer, count and
        // offset.
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            // A transfer of 0 bytes leaves errno unset, so EIO is put there for callers that read
            // it after a false.
            if (done == 0)
                errno = EIO;
            return false;
        }
        // After a short transfer of 100 out of 300 bytes, the next call asks for 200, 100 further
        // on.
        p += done;
        n -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}
}

bool WriteAll(int fd, const void* data, std::size_t n)
{
    // write() uses the descriptor's own position, so the lambda ignores the offset.
    return Loop(static_cast<const std::uint8_t*>(data), n, 0,
                [fd](const std::uint8_t* p, std::size_t left, off_t) { return write(fd, p, left); });
}

bool WriteAllAt(int fd, const void* data, std::size_t n, off_t offset)
{
    return Loop(static_cast<const std::uint8_t*>(data), n, offset,
                [fd](const std::uint8_t* p, std::size_t left, off_t at) { return pwrite(fd, p, left, at); });
}

bool ReadAllAt(int fd, void* data, std::size_t n, off_t offset)
{
    return Loop(static_cast<std::uint8_t*>(data), n, offset,
                [fd](std::uint8_t* p, std::size_t left, off_t at) { return pread(fd, p, left, at); });
}
}
