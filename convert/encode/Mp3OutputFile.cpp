// The encoder's buffered output file.

#include "convert/encode/Mp3OutputFile.h"

#include "platform/fileio/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace
{
// Bytes gathered before they go to the system: a few hundred frames.
constexpr std::size_t kWriteBlock = 64 * 1024;
}

bool CMp3OutputFile::Open(const std::filesystem::path& path)
{
    Close();
    do
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0 || Failed();
}

bool CMp3OutputFile::Write(const std::uint8_t* data, std::size_t n)
{
    if (m_fd < 0)
        return Failed();
    m_pending.insert(m_pending.end(), data, data + n);
    return m_pending.size() < kWriteBlock || Flush();
}

bool CMp3OutputFile::Flush()
{
    if (m_fd < 0)
        return Failed();
    const bool ok = fileio::WriteAll(m_fd, m_pending.data(), m_pending.size()) || Failed();
    // What could not be written is given up: keeping it would only grow the
    // buffer while the disk stays full.
    m_pending.clear();
    return ok;
}

bool CMp3OutputFile::Close()
{
    if (m_fd < 0)
        return true;
    bool ok = Flush();
    if (close(m_fd) != 0)
        ok = Failed();
    m_fd = -1;
    return ok;
}

bool CMp3OutputFile::Failed()
{
    m_error = errno;
    return false;
}

failure::Reason CMp3OutputFile::FailureReason() const
{
    return m_error != 0 ? failure::ReasonForErrno(m_error, failure::Target::OutputFile)
                        : failure::Reason::CannotWriteOutput;
}
