// The Info tag writers of liblame_enc.so: one stream's tag into its file,
// and the tag of a file stitched together from several streams' frames.

#include "platform/lame_enc/InfoTag.h"

#include "platform/fileio/FileIo.h"
#include "platform/lame_enc/MpegFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace lame_enc
{
namespace
{
// Where the first frame of the file starts: after an ID3v2 tag (and its
// footer) when one leads the file, else at 0.
off_t firstFrameOffset(int fd)
{
    uint8_t head[10];
    if (!fileio::ReadAllAt(fd, head, sizeof head, 0) || std::memcmp(head, "ID3", 3) != 0)
        return 0;
    return 10 +
           (off_t{head[6] & 0x7F} << 21 | off_t{head[7] & 0x7F} << 14 | off_t{head[8] & 0x7F} << 7 |
            off_t{head[9] & 0x7F}) +
           ((head[5] & 0x10) ? 10 : 0);
}

// Whether the frame header at header is the one the stream reserved for its
// tag: the tag's length, version, layer, protection, bitrate and rate.
bool isReservedFrame(const uint8_t* header, const std::vector<uint8_t>& tag)
{
    return MpegFrameLength(header) == tag.size() && std::memcmp(header, tag.data(), 2) == 0 &&
           (header[2] & 0xFC) == (tag[2] & 0xFC);
}
} // namespace

BE_ERR writeTagFrame(const std::vector<uint8_t>& tag, const char* path)
{
    if (path == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (tag.size() < 4)
        return BE_ERR_INVALID_FORMAT;
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    BE_ERR result = BE_ERR_INVALID_FORMAT;
    const off_t at = firstFrameOffset(fd);
    uint8_t header[4];
    if (fileio::ReadAllAt(fd, header, 4, at) && isReservedFrame(header, tag))
        result =
            fileio::WriteAllAt(fd, tag.data(), tag.size(), at) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (close(fd) != 0 && result == BE_ERR_SUCCESSFUL)
        result = BE_ERR_INVALID_FORMAT_PARAMETERS;
    return result;
}

std::vector<uint8_t> tagFrame(lame_global_flags* gf)
{
    std::vector<uint8_t> frame(2880);
    std::size_t n = lame_get_lametag_frame(gf, frame.data(), frame.size());
    frame.resize(n <= frame.size() ? n : 0);
    return frame;
}

// ---------------------------------------------------------------- stitched streams
//
// libmp3lame builds its tag from what one stream saw: the frames it counted,
// the bytes it wrote, a CRC-16 of those bytes and a seek table sampled from the
// frames' bitrates. A file made by several streams has no one stream that saw
// it all, so these are worked out again from the file with the library's own
// arithmetic and put into the tag of the stream that made the last frames,
// whose other fields (version, settings, delay and padding) hold for the whole
// file. The offsets below are those of the tag's layout, counted from its
// "Info" or "Xing" word.

namespace
{
constexpr std::size_t kTagFrames = 8;
constexpr std::size_t kTagBytes = 12;
constexpr std::size_t kTagToc = 16;
constexpr std::size_t kTocEntries = 100;
constexpr std::size_t kTagMusicLength = 148;
constexpr std::size_t kTagMusicCrc = 152;
constexpr std::size_t kTagCrc = 154;
constexpr std::size_t kTagEnd = 156;

// CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, bits taken low first.
// The music CRC runs over the whole file, so it takes eight bytes a step:
// entry[k][b] is what byte b does to the CRC with k bytes still after it.
struct Crc16Table
{
    uint16_t entry[8][256];
    constexpr Crc16Table() : entry()
    {
        for (unsigned i = 0; i < 256; ++i)
        {
            unsigned v = i;
            for (int bit = 0; bit < 8; ++bit)
                v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
            entry[0][i] = static_cast<uint16_t>(v);
        }
        for (unsigned k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                entry[k][i] = static_cast<uint16_t>((entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFF]);
    }
};
constexpr Crc16Table kCrc16;

uint16_t crc16(uint16_t crc, const uint8_t* p, std::size_t n)
{
    const auto& t = kCrc16.entry;
    for (; n >= 8; n -= 8, p += 8)
        crc = static_cast<uint16_t>(t[7][(crc ^ p[0]) & 0xFF] ^ t[6][((crc >> 8) ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
                                    t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; n > 0; --n, ++p)
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

// The seek table's sampling of the running bitrate sum: one sample every
// `want` frames, and when the 400 places are full every other sample is
// dropped and the spacing doubles.
class SeekSamples
{
public:
    void Add(int kbps)
    {
        m_sum += kbps;
        if (++m_seen < m_want)
            return;
        if (m_pos < kSize)
        {
            m_bag[m_pos++] = m_sum;
            m_seen = 0;
        }
        if (m_pos == kSize)
        {
            for (int i = 1; i < kSize; i += 2)
                m_bag[i / 2] = m_bag[i];
            m_want *= 2;
            m_pos /= 2;
        }
    }

    // The table of contents, in single precision where the library computes
    // in single precision, so that every rounding falls the same way.
    void Toc(uint8_t* toc) const
    {
        std::memset(toc, 0, kTocEntries);
        if (m_pos <= 0)
            return;
        for (int i = 1; i < static_cast<int>(kTocEntries); ++i)
        {
            const float j = static_cast<float>(i) / static_cast<float>(kTocEntries);
            int index = static_cast<int>(std::floor(j * static_cast<float>(m_pos)));
            if (index > m_pos - 1)
                index = m_pos - 1;
            const float act = static_cast<float>(m_bag[index]);
            const float sum = static_cast<float>(m_sum);
            const int point = static_cast<int>(256. * act / sum);
            toc[i] = static_cast<uint8_t>(point > 255 ? 255 : point);
        }
    }

private:
    static constexpr int kSize = 400;
    int64_t m_bag[kSize] = {};
    int64_t m_sum = 0;
    int m_seen = 0;
    int m_want = 1;
    int m_pos = 0;
};

int frameKbps(const uint8_t* p)
{
    static constexpr int kbps[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    return kbps[((p[1] >> 3) & 3) == 3 ? 0 : 1][p[2] >> 4];
}

void putBe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Where the "Info" or "Xing" word sits in a tag frame: after the header and
// the side information, whose length depends on the version and channels.
std::size_t tagWordOffset(const std::vector<uint8_t>& tag)
{
    const bool mpeg1 = ((tag[1] >> 3) & 3) == 3;
    const bool mono = (tag[3] >> 6) == 3;
    return 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

// Reads a file forward a window at a time: a tag for a long file walks
// through tens of thousands of frames, one system call each would cost more
// than the whole tag.
class ForwardReader
{
public:
    ForwardReader(int fd, off_t from, off_t end) : m_fd(fd), m_start(from), m_end(end), m_window(kWindow) {}

    bool AtEnd() const { return Position() >= m_end; }
    off_t Position() const { return m_start + static_cast<off_t>(m_at); }

    // The n bytes at the position, or nullptr when the file ends before them
    // or a read fails.
    const uint8_t* Peek(std::size_t n)
    {
        if (m_at + n > m_have)
        {
            std::memmove(m_window.data(), m_window.data() + m_at, m_have - m_at);
            m_start += static_cast<off_t>(m_at);
            m_have -= m_at;
            m_at = 0;
            const off_t left = m_end - m_start - static_cast<off_t>(m_have);
            const std::size_t want =
                std::min(m_window.size() - m_have, static_cast<std::size_t>(std::max<off_t>(left, 0)));
            if (want > 0 &&
                !fileio::ReadAllAt(m_fd, m_window.data() + m_have, want, m_start + static_cast<off_t>(m_have)))
                return nullptr;
            m_have += want;
            if (n > m_have)
                return nullptr;
        }
        return m_window.data() + m_at;
    }
    void Skip(std::size_t n) { m_at += n; }

private:
    static constexpr std::size_t kWindow = 256 * 1024;
    int m_fd;
    off_t m_start; // the file's offset of the window's first byte
    off_t m_end;
    std::vector<uint8_t> m_window;
    std::size_t m_have = 0; // bytes read into the window
    std::size_t m_at = 0;   // the position within the window
};

} // namespace

BE_ERR writeStitchedTag(std::vector<uint8_t> tag, const char* path)
{
    if (tag.size() < 4 || (tag[1] & 1) == 0) // no tag, or one behind a CRC
        return BE_ERR_INVALID_FORMAT;
    const std::size_t word = tagWordOffset(tag);
    if (word + kTagEnd > tag.size() ||
        (std::memcmp(&tag[word], "Info", 4) != 0 && std::memcmp(&tag[word], "Xing", 4) != 0))
        return BE_ERR_INVALID_FORMAT;

    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    struct FdCloser
    {
        int fd;
        ~FdCloser()
        {
            if (fd >= 0)
                close(fd);
        }
    } closer{fd};

    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const off_t size = st.st_size;
    const off_t at = firstFrameOffset(fd);
    uint8_t header[4];
    if (at + 4 > size || !fileio::ReadAllAt(fd, header, 4, at) || !isReservedFrame(header, tag))
        return BE_ERR_INVALID_FORMAT;
    // The reserved frame has no side information, and where the tag's word
    // goes it holds nothing yet or a tag already: an audio frame of the same
    // header is not taken for it.
    std::vector<uint8_t> reserved(word + 4);
    if (!fileio::ReadAllAt(fd, reserved.data(), reserved.size(), at))
        return BE_ERR_INVALID_FORMAT;
    const bool blank = std::all_of(reserved.begin() + 4, reserved.begin() + static_cast<std::ptrdiff_t>(word),
                                   [](uint8_t b) { return b == 0; });
    const uint8_t* w = &reserved[word];
    if (!blank ||
        !(std::memcmp(w, "\0\0\0\0", 4) == 0 || std::memcmp(w, "Info", 4) == 0 || std::memcmp(w, "Xing", 4) == 0))
        return BE_ERR_INVALID_FORMAT;

    // Every frame after the reserved one, to the end of the file.
    SeekSamples seek;
    uint16_t musicCrc = 0;
    uint32_t frames = 0;
    uint64_t musicBytes = 0;
    ForwardReader file(fd, at + static_cast<off_t>(tag.size()), size);
    while (!file.AtEnd())
    {
        const uint8_t* header = file.Peek(4);
        if (header == nullptr)
            return BE_ERR_INVALID_FORMAT;
        const std::size_t length = MpegFrameLength(header);
        if (length < 4 || file.Position() + static_cast<off_t>(length) > size)
            return BE_ERR_INVALID_FORMAT;
        const uint8_t* frame = file.Peek(length);
        if (frame == nullptr)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        musicCrc = crc16(musicCrc, frame, length);
        seek.Add(frameKbps(frame));
        ++frames;
        musicBytes += length;
        file.Skip(length);
    }

    const auto streamSize = static_cast<uint32_t>(musicBytes + tag.size());
    putBe(&tag[word + kTagFrames], frames, 4);
    putBe(&tag[word + kTagBytes], streamSize, 4);
    seek.Toc(&tag[word + kTagToc]);
    putBe(&tag[word + kTagMusicLength], streamSize, 4);
    putBe(&tag[word + kTagMusicCrc], musicCrc, 2);
    putBe(&tag[word + kTagCrc], crc16(0, tag.data(), word + kTagCrc), 2);

    if (!fileio::WriteAllAt(fd, tag.data(), tag.size(), at))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    closer.fd = -1;
    return close(fd) == 0 ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}
} // namespace lame_enc
