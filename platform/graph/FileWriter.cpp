/*
 * Writes a stream of byte samples to a newly created file, gathering adjacent samples in a buffer
 * to save system calls. SetFileName must come before Start, which opens the file; Receive then
 * fills the buffer or writes past it, and EndOfStream flushes and closes before passing the end
 * on. The buffer stands for the file range that begins at m_bufferOffset, and a negative m_fd
 * means that no file is open.
 */
#include "platform/graph/FileWriter.h"

#include "platform/fileio/FileIo.h"
#include "platform/graph/FFmpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace graph
{
namespace
{
// Bytes gathered before they go to the file: few system calls, little memory.
constexpr std::size_t kBufferSize = 1 << 20;
}

FileWriter::FileWriter()
{
    AddPin(PinDirection::Input, "in");
}

FileWriter::~FileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HRESULT FileWriter::SetFileName(const std::filesystem::path& file, const MediaType*)
{
    if (file.empty())
        return E_INVALIDARG;
    m_file = file;
    return S_OK;
}

HRESULT FileWriter::GetCurFile(std::filesystem::path& file) const
{
    file = m_file;
    return m_file.empty() ? E_FAIL : S_OK;
}

HRESULT FileWriter::CheckMediaType(const Pin&, const MediaType& type) const
{
    // Only the subtype counts; the major type is not looked at.
    return type.sub == SubType::Bytes ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Gives one errno two forms, an HRESULT for the graph and a Reason for the user, and hands both to
// the run context.
HRESULT FileWriter::Fail(int err)
{
    ff::LogVerbose("writing " + m_file.string() + ": " + std::strerror(err));
    HRESULT hr = E_WRITE_FAULT;
    switch (err)
    {
    case ENOSPC:
    case EDQUOT:
        hr = E_DISK_FULL;
        break;
    case EFBIG:
        hr = E_FILE_TOO_LARGE;
        break;
    case EEXIST:
        hr = E_FILE_EXISTS;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        hr = E_ACCESSDENIED;
        break;
    default:
        break;
    }
    return Context()->Fail(hr, failure::ReasonForErrno(err, failure::Target::TempFile));
}

HRESULT FileWriter::Start(RunContext& ctx)
{
    m_buffer.clear();
    m_bufferOffset = 0;
    if (m_file.empty())
        return ctx.Fail(E_INVALIDARG, failure::Reason::NoTempFileName);
    // A new file only, never one that is there already (a stale or planted
    // file, or a link pointing elsewhere), and for the user's eyes only. The
    // exception is the file this writer made itself in an earlier run.
    const bool again = m_file == m_created;
    // O_EXCL makes the open fail with EEXIST if anything has the name, even a dangling link. A
    // rerun empties the writer's own file instead, and O_NOFOLLOW refuses a link put in its place.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (again ? O_TRUNC | O_NOFOLLOW : O_EXCL);
    m_fd = ::open(m_file.c_str(), flags, 0600);
    if (m_fd < 0)
        return Fail(errno);
    // Set only after a successful open, so a file that this writer failed to create is never taken
    // for its own.
    m_created = m_file;
    m_buffer.reserve(kBufferSize);
    return S_OK;
}

HRESULT FileWriter::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    return fileio::WriteAllAt(m_fd, data, size, static_cast<off_t>(offset)) ? S_OK : Fail(errno);
}

HRESULT FileWriter::Flush()
{
    if (m_buffer.empty() || m_fd < 0)
        return S_OK;
    const HRESULT hr = WriteAt(m_bufferOffset, m_buffer.data(), m_buffer.size());
    m_bufferOffset += m_buffer.size();
    m_buffer.clear();
    return hr;
}

HRESULT FileWriter::Receive(Pin&, const MediaSample& sample)
{
    if (!sample.bytes || m_fd < 0)
        return S_OK;
    // With 44 bytes buffered from offset 0, a sample at 44 is appended; one at any other offset,
    // such as a header rewritten at 0, first sends the buffer out and starts a new range.
    if (sample.offset != m_bufferOffset + m_buffer.size())
    {
        const HRESULT hr = Flush();
        if (Failed(hr))
            return hr;
        m_bufferOffset = sample.offset;
    }
    // A sample of 1 MiB or more goes straight to the file, without a copy, once nothing is waiting
    // before it.
    if (m_buffer.empty() && sample.size >= kBufferSize)
    {
        m_bufferOffset = sample.offset + sample.size;
        return WriteAt(sample.offset, sample.bytes, sample.size);
    }
    m_buffer.insert(m_buffer.end(), sample.bytes, sample.bytes + sample.size);
    return m_buffer.size() >= kBufferSize ? Flush() : S_OK;
}

HRESULT FileWriter::Close()
{
    HRESULT hr = Flush();
    if (m_fd >= 0)
    {
        // Closing can report a write error that was held back until now; an earlier flush error
        // takes precedence.
        if (::close(m_fd) != 0 && Succeeded(hr) && errno != EINTR)
            hr = Fail(errno);
        m_fd = -1;
    }
    return hr;
}

HRESULT FileWriter::EndOfStream(Pin& input)
{
    // The file is whole and closed before the end is reported.
    const HRESULT hr = Close();
    if (Failed(hr))
        return hr;
    return Filter::EndOfStream(input);
}

void FileWriter::Stop()
{
    // After EndOfStream has closed the file this does nothing; in a run cut short it writes out
    // what is buffered and closes.
    Close();
}
}
