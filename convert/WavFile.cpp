/*
 * Maps a decoded WAV read-only and works out its channel count, sample rate and PCM length. Open
 * drops any earlier mapping, then checks, maps and parses the file; the PCM length comes from the
 * file's size, not from a header field. Failures after the descriptor is opened go through Close,
 * which leaves the object empty and ready for another Open.
 */
#include "convert/WavFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::uint16_t ReadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a p[3] of 0x80 or more would shift
    // into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}

CWavMapping::~CWavMapping()
{
    Close();
}

void CWavMapping::Close()
{
    if (m_pView)
        munmap(const_cast<std::uint8_t*>(m_pView), m_nViewSize);
    if (m_fd >= 0)
        close(m_fd);
    // Cleared so that a repeated Close, such as the destructor's after a failed Open, releases
    // nothing twice.
    m_pView = nullptr;
    m_fd = -1;
    m_nViewSize = m_nPcmBytes = 0;
    m_nChannels = 0;
    m_dwSampleRate = 0;
}

std::optional<failure::Reason> CWavMapping::Open(const std::filesystem::path& path)
{
    Close();
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return failure::Reason::NoAudioDecoded;
    struct stat info
    {
    };
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        Close();
        return failure::Reason::CannotReadDecodedAudio;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size <= kHeaderSize)
    {
        // Empty, cut short, or a header without a single sample.
        Close();
        return failure::Reason::NoAudioDecoded;
    }
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (view == MAP_FAILED)
    {
        Close();
        return failure::Reason::CannotReadDecodedAudio;
    }
    m_pView = static_cast<const std::uint8_t*>(view);
    m_nViewSize = size;
    // The encoder reads the file from front to back once.
    madvise(view, size, MADV_SEQUENTIAL);

    m_nChannels = ReadLe16(m_pView + 22);
    m_dwSampleRate = ReadLe32(m_pView + 24);
    if (m_nChannels < 1 || m_nChannels > 2 || m_dwSampleRate == 0)
    {
        Close();
        return failure::Reason::UnusableDecodedFormat;
    }
    // Only whole sample frames go to the encoder.
    const std::size_t frameBytes = 2u * m_nChannels;
    // The division rounds down: in 16-bit stereo a frame is 4 bytes, so 10 bytes after the header
    // give 8.
    m_nPcmBytes = (size - kHeaderSize) / frameBytes * frameBytes;
    if (m_nPcmBytes == 0)
    {
        Close();
        return failure::Reason::NoAudioDecoded;
    }
    return std::nullopt;
}
