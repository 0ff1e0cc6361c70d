/*
 * Maps a WAV file read-only and finds the format and the samples in it, so that callers read the
 * PCM in place. Open drops any earlier mapping, maps the new file and has ReadChunks walk its
 * chunks; a failure on the way leaves the object empty again. Pointers into the samples hold only
 * until the next Open or the object's end.
 */
#include "convert/decode/WavFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using failure::Reason;

namespace
{
// Put together byte by byte, so neither the alignment of p nor the machine's byte order matters:
// 0x44 0xAC gives 0xAC44, 44100.
std::uint16_t ReadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ReadLe64(const std::uint8_t* p)
{
    return ReadLe32(p) | (static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32);
}

bool IsTag(const std::uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// The 'ds64' chunk's body up to the sample count.
constexpr std::uint64_t kMinDs64Size = 24;
}

CWavMapping::~CWavMapping()
{
    Close();
}

// Works on an object in any state, half opened or never opened, and resets every member, so
// calling it again does nothing.
void CWavMapping::Close()
{
    if (m_pView)
        munmap(const_cast<std::uint8_t*>(m_pView), m_nViewSize);
    if (m_fd >= 0)
        close(m_fd);
    m_pView = nullptr;
    m_fd = -1;
    m_nViewSize = m_nPcmOffset = m_nPcmBytes = 0;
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
    // A folder can be opened for reading too, so the file type is checked before the size is used.
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        Close();
        return failure::Reason::CannotReadDecodedAudio;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is answered here with its own reason.
    if (size == 0)
    {
        Close();
        return Reason::NoAudioDecoded;
    }
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (view == MAP_FAILED)
    {
        Close();
        return Reason::CannotReadDecodedAudio;
    }
    m_pView = static_cast<const std::uint8_t*>(view);
    m_nViewSize = size;
    // The encoder reads the file from front to back once.
    madvise(view, size, MADV_SEQUENTIAL);

    // ReadChunks may have stored a format before it failed; Close clears that along with the
    // mapping.
    if (auto failed = ReadChunks())
    {
        Close();
        return failed;
    }
    return std::nullopt;
}

std::optional<Reason> CWavMapping::ReadChunks()
{
    const std::uint8_t* file = m_pView;
    const std::uint64_t size = m_nViewSize;
    if (size < 12)
        return Reason::NoAudioDecoded;
    const bool rf64 = IsTag(file, "RF64");
    if ((!rf64 && !IsTag(file, "RIFF")) || !IsTag(file + 8, "WAVE"))
        return Reason::UnusableDecodedFormat;

    std::uint64_t rf64DataSize = 0;
    bool haveFormat = false;
    // Each chunk: a tag, a 32-bit size, the body, a pad byte after an odd
    // body.
    for (std::uint64_t at = 12; at + 8 <= size;)
    {
        const std::uint8_t* chunk = file + at;
        // The loop condition keeps body within size, so the subtractions size - body below cannot
        // wrap.
        const std::uint64_t body = at + 8;
        const std::uint64_t chunkSize = ReadLe32(chunk + 4);
        if (rf64 && at == 12)
        {
            // An RF64 file's sizes are in the 'ds64' chunk, its first.
            if (!IsTag(chunk, "ds64") || chunkSize < kMinDs64Size || chunkSize > size - body)
                return Reason::CannotReadDecodedAudio;
            // The body starts with the 64-bit size of the whole file; that of the samples follows
            // at byte 8.
            rf64DataSize = ReadLe64(file + body + 8);
        }
        else if (IsTag(chunk, "fmt "))
        {
            if (chunkSize > size - body)
                return Reason::NoAudioDecoded; // cut short
            if (chunkSize < 16)
                return Reason::UnusableDecodedFormat;
            m_nChannels = ReadLe16(file + body + 2);
            m_dwSampleRate = ReadLe32(file + body + 4);
            if (m_nChannels < 1 || m_nChannels > 2 || m_dwSampleRate == 0)
                return Reason::UnusableDecodedFormat;
            haveFormat = true;
        }
        else if (IsTag(chunk, "data"))
        {
            // The frame size below is worked out from the channel count, so the format has to come
            // first.
            if (!haveFormat)
                return Reason::UnusableDecodedFormat;
            // A RIFF file's samples run to its end, whatever its size field
            // says; an RF64 file's size must lie within the file.
            std::uint64_t bytes = size - body;
            if (rf64)
            {
                if (rf64DataSize > bytes)
                    return Reason::CannotReadDecodedAudio;
                bytes = rf64DataSize;
            }
            // Only whole sample frames go to the encoder.
            const std::uint64_t frameBytes = 2u * m_nChannels;
            m_nPcmOffset = static_cast<std::size_t>(body);
            // Rounds down to whole 16-bit frames: 1003 bytes of stereo, at 4 bytes a frame, become
            // 1000. Less than one frame becomes 0 and counts as no audio.
            m_nPcmBytes = static_cast<std::size_t>(bytes / frameBytes * frameBytes);
            return m_nPcmBytes == 0 ? std::optional(Reason::NoAudioDecoded) : std::nullopt;
        }
        // A 5-byte body at 20 puts the next chunk at 26. In 64 bits a large chunk size cannot
        // wrap; one that runs past the end just ends the loop.
        at = body + chunkSize + (chunkSize & 1);
    }
    // Cut short before its samples.
    return Reason::NoAudioDecoded;
}
