#pragma once

// Whole-buffer reads and writes on a file descriptor, carried on through
// short transfers and interrupted calls.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace fileio
{
// Writes all n bytes at the descriptor's position. False when the system
// refuses a write, with its errno (EIO when a write takes nothing).
bool WriteAll(int fd, const void* data, std::size_t n);

// The same at offset (pwrite): the descriptor's position stays where it is.
bool WriteAllAt(int fd, const void* data, std::size_t n, off_t offset);

// Reads exactly n bytes at offset. False when the file ends before them or
// the system refuses a read (errno is EIO at the end of the file).
bool ReadAllAt(int fd, void* data, std::size_t n, off_t offset);

// Owns an open descriptor and closes it when it goes (a negative one is
// no descriptor).
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};
}
