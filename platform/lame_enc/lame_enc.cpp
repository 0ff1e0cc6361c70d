// liblame_enc.so: the encoder library's C entry points on top of libmp3lame.
//
// Handles are small numbers looked up in a table, so that a handle that is
// not open (never opened, closed already, or garbage) is an error code rather
// than a wild pointer. Each stream owns its own encoder and lock; the table's
// lock is held only while a handle is looked up, added or removed.

#include "platform/lame_enc/lame_enc.h"
#include "platform/lame_enc/MpegFrame.h"

#include <lame/lame.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

static_assert(sizeof(BE_CONFIG) == 331);
static_assert(offsetof(BE_CONFIG, dwConfig) == 0);
static_assert(offsetof(BE_CONFIG, dwStructVersion) == 4);
static_assert(offsetof(BE_CONFIG, dwStructSize) == 8);
static_assert(offsetof(BE_CONFIG, dwSampleRate) == 12);
static_assert(offsetof(BE_CONFIG, dwReSampleRate) == 16);
static_assert(offsetof(BE_CONFIG, nMode) == 20);
static_assert(offsetof(BE_CONFIG, dwBitrate) == 24);
static_assert(offsetof(BE_CONFIG, dwMaxBitrate) == 28);
static_assert(offsetof(BE_CONFIG, nPreset) == 32);
static_assert(offsetof(BE_CONFIG, dwMpegVersion) == 36);
static_assert(offsetof(BE_CONFIG, dwPsyModel) == 40);
static_assert(offsetof(BE_CONFIG, dwEmphasis) == 44);
static_assert(offsetof(BE_CONFIG, bPrivate) == 48);
static_assert(offsetof(BE_CONFIG, bCRC) == 52);
static_assert(offsetof(BE_CONFIG, bCopyright) == 56);
static_assert(offsetof(BE_CONFIG, bOriginal) == 60);
static_assert(offsetof(BE_CONFIG, bWriteVBRHeader) == 64);
static_assert(offsetof(BE_CONFIG, bEnableVBR) == 68);
static_assert(offsetof(BE_CONFIG, nVBRQuality) == 72);
static_assert(offsetof(BE_CONFIG, dwVbrAbr_bps) == 76);
static_assert(offsetof(BE_CONFIG, nVbrMethod) == 80);
static_assert(offsetof(BE_CONFIG, bNoRes) == 84);
static_assert(offsetof(BE_CONFIG, bStrictIso) == 88);
static_assert(offsetof(BE_CONFIG, nQuality) == 92);
static_assert(offsetof(BE_CONFIG, btReserved) == 94);
static_assert(sizeof(BE_VERSION) == 265);

namespace
{
// Input samples per channel in one chunk: one MPEG-1 frame's worth.
constexpr uint32_t kChunkFrames = 1152;

struct LameDeleter
{
    void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

struct Stream
{
    std::mutex lock;
    LamePtr gf;
    int channels = 2;
    uint32_t chunkSamples = 0; // all channels together
    uint32_t bufferSize = 0;
    bool flushed = false;
    std::vector<int16_t> left, right; // scratch for mono input
};

// The tag of the stream flushed and closed last, for beWriteVBRHeader.
struct LastTag
{
    std::vector<uint8_t> frame;
};

struct Registry
{
    std::mutex lock;
    std::map<HBE_STREAM, std::shared_ptr<Stream>> streams;
    HBE_STREAM next = 1;
    LastTag last;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<Stream> find(HBE_STREAM h)
{
    auto& r = registry();
    std::lock_guard g(r.lock);
    auto it = r.streams.find(h);
    return it == r.streams.end() ? nullptr : it->second;
}

void quiet(const char*, va_list) {}

// Sample rates by MPEG version: MPEG-1, MPEG-2, MPEG-2.5.
constexpr std::array<std::array<uint32_t, 3>, 3> kRates{{
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
}};

// 0 for MPEG-1, 1 for MPEG-2, 2 for MPEG-2.5; -1 when MP3 cannot carry the rate.
int rateFamily(uint32_t rate)
{
    for (int f = 0; f < 3; ++f)
        for (uint32_t r : kRates[f])
            if (r == rate)
                return f;
    return -1;
}

// The rate of the family asked for that keeps the ratio to the rate given:
// 22050 in MPEG-1 is 44100, 48000 in MPEG-2 is 24000.
uint32_t rateInFamily(uint32_t rate, int family)
{
    int from = rateFamily(rate);
    for (std::size_t i = 0; i < 3; ++i)
        if (kRates[from][i] == rate)
            return kRates[family][i];
    return rate;
}

bool validBitrate(uint32_t kbps, int family)
{
    static constexpr std::array<uint32_t, 14> mpeg1{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<uint32_t, 14> mpeg2{8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const auto& table = family == 0 ? mpeg1 : mpeg2;
    return std::find(table.begin(), table.end(), kbps) != table.end();
}

int presetQuality(int32_t preset, bool& ok)
{
    ok = true;
    switch (preset)
    {
    case LQP_NOPRESET:
    case LQP_NORMAL_QUALITY:
        return 5;
    case LQP_LOW_QUALITY:
        return 9;
    case LQP_HIGH_QUALITY:
        return 2;
    case LQP_VERYHIGH_QUALITY:
        return 0;
    default:
        ok = false;
        return 5;
    }
}

// Builds and checks the encoder for a record. Returns BE_ERR_SUCCESSFUL and
// fills the stream, or the error that describes what the record asks wrongly.
BE_ERR configure(const BE_CONFIG& c, Stream& s)
{
    if (c.dwConfig != BE_CONFIG_LAME)
        return BE_ERR_INVALID_FORMAT;
    if (c.dwStructSize != CURRENT_STRUCT_SIZE || c.dwStructVersion < 1)
        return BE_ERR_INVALID_FORMAT;

    const int inFamily = rateFamily(c.dwSampleRate);
    if (inFamily < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (c.dwMpegVersion != MPEG1 && c.dwMpegVersion != MPEG2)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;

    // The output rate: the one asked for, else the input rate moved into the
    // MPEG version asked for (MPEG-2 stands for both lower families here, as
    // its rates and bitrates are the same).
    uint32_t outRate = c.dwReSampleRate;
    if (outRate != 0)
    {
        if (rateFamily(outRate) < 0)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    else if (c.dwMpegVersion == MPEG1)
        outRate = inFamily == 0 ? c.dwSampleRate : rateInFamily(c.dwSampleRate, 0);
    else
        outRate = inFamily == 0 ? rateInFamily(c.dwSampleRate, 1) : c.dwSampleRate;
    const int outFamily = rateFamily(outRate);

    int mode = 0;
    switch (c.nMode)
    {
    case BE_MP3_MODE_STEREO:
        mode = STEREO;
        break;
    case BE_MP3_MODE_JSTEREO:
        mode = JOINT_STEREO;
        break;
    case BE_MP3_MODE_DUALCHANNEL:
        // The encoder cannot write dual-channel frames; plain stereo keeps the
        // two channels apart as dual channel would.
        mode = STEREO;
        break;
    case BE_MP3_MODE_MONO:
        mode = MONO;
        break;
    default:
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    s.channels = mode == MONO ? 1 : 2;

    bool presetOk = false;
    int quality = presetQuality(c.nPreset, presetOk);
    if (!presetOk)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const unsigned qLow = c.nQuality & 0xFFu;
    const unsigned qHigh = (c.nQuality >> 8) & 0xFFu;
    if (c.nQuality != 0 && qHigh == (~qLow & 0xFFu))
    {
        if (qLow > 9)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        quality = static_cast<int>(qLow);
    }

    if (c.dwEmphasis > 3 || c.dwEmphasis == 2)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;

    LamePtr gf(lame_init());
    if (!gf)
        return BE_ERR_NO_MORE_HANDLES;
    lame_global_flags* g = gf.get();
    lame_set_errorf(g, quiet);
    lame_set_debugf(g, quiet);
    lame_set_msgf(g, quiet);

    lame_set_in_samplerate(g, static_cast<int>(c.dwSampleRate));
    lame_set_out_samplerate(g, static_cast<int>(outRate));
    lame_set_num_channels(g, s.channels);
    lame_set_mode(g, static_cast<MPEG_mode>(mode));
    lame_set_quality(g, quality);
    lame_set_extension(g, c.bPrivate ? 1 : 0);
    lame_set_error_protection(g, c.bCRC ? 1 : 0);
    lame_set_copyright(g, c.bCopyright ? 1 : 0);
    lame_set_original(g, c.bOriginal ? 1 : 0);
    lame_set_emphasis(g, static_cast<int>(c.dwEmphasis));
    lame_set_strict_ISO(g, c.bStrictIso ? 1 : 0);
    lame_set_disable_reservoir(g, c.bNoRes ? 1 : 0);
    lame_set_bWriteVbrTag(g, c.bWriteVBRHeader ? 1 : 0);

    if (!c.bEnableVBR)
    {
        if (!validBitrate(c.dwBitrate, outFamily))
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, static_cast<int>(c.dwBitrate));
    }
    else
    {
        if (c.nVBRQuality < 0 || c.nVBRQuality > 9)
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        switch (c.nVbrMethod)
        {
        case VBR_METHOD_NONE:
        case VBR_METHOD_DEFAULT:
        case VBR_METHOD_NEW:
        case VBR_METHOD_MTRH:
            lame_set_VBR(g, vbr_mtrh);
            break;
        case VBR_METHOD_OLD:
            lame_set_VBR(g, vbr_rh);
            break;
        case VBR_METHOD_ABR:
            if (c.dwVbrAbr_bps < 8000 || c.dwVbrAbr_bps > 320000)
                return BE_ERR_INVALID_FORMAT_PARAMETERS;
            lame_set_VBR(g, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps(g, static_cast<int>(c.dwVbrAbr_bps / 1000));
            break;
        default:
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        }
        lame_set_VBR_q(g, c.nVBRQuality);
        if (c.dwBitrate != 0)
        {
            if (!validBitrate(c.dwBitrate, outFamily))
                return BE_ERR_INVALID_FORMAT_PARAMETERS;
            lame_set_VBR_min_bitrate_kbps(g, static_cast<int>(c.dwBitrate));
        }
        if (c.dwMaxBitrate != 0)
        {
            if (!validBitrate(c.dwMaxBitrate, outFamily) || c.dwMaxBitrate < c.dwBitrate)
                return BE_ERR_INVALID_FORMAT_PARAMETERS;
            lame_set_VBR_max_bitrate_kbps(g, static_cast<int>(c.dwMaxBitrate));
        }
    }

    if (lame_init_params(g) < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;

    s.chunkSamples = kChunkFrames * static_cast<uint32_t>(s.channels);
    // libmp3lame's own bound for the output of n input samples per channel is
    // 1.25 n + 7200 bytes, 7200 also being the least it takes for a flush.
    // Resampling up multiplies the frames a chunk makes.
    const uint32_t ratio = std::max<uint32_t>(1, (outRate + c.dwSampleRate - 1) / c.dwSampleRate);
    s.bufferSize = kChunkFrames * ratio * 5 / 4 + 7200;
    s.gf = std::move(gf);
    return BE_ERR_SUCCESSFUL;
}

bool readAt(int fd, uint8_t* buf, std::size_t n, off_t at)
{
    while (n > 0)
    {
        ssize_t got = pread(fd, buf, n, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

bool writeAt(int fd, const uint8_t* buf, std::size_t n, off_t at)
{
    while (n > 0)
    {
        ssize_t put = pwrite(fd, buf, n, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buf += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

// Where the first frame of the file starts: after an ID3v2 tag (and its
// footer) when one leads the file, else at 0.
off_t firstFrameOffset(int fd)
{
    uint8_t head[10];
    if (!readAt(fd, head, sizeof head, 0) || std::memcmp(head, "ID3", 3) != 0)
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

// Puts a tag frame over the first frame of the file, which must be a frame of
// the same length and header that the stream reserved, after an ID3v2 tag
// when one leads the file.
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
    if (readAt(fd, header, 4, at) && isReservedFrame(header, tag))
        result = writeAt(fd, tag.data(), tag.size(), at) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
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

// The tag frame of a flushed stream that writes one, for either entry point
// that puts it into the finished file.
BE_ERR finishedTagFrame(HBE_STREAM hbeStream, const char* lpszFileName, std::vector<uint8_t>& tag)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (lpszFileName == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    // Before the flush the tag would describe a stream that is not done.
    if (!s->gf || !s->flushed || !lame_get_bWriteVbrTag(s->gf.get()))
        return BE_ERR_INVALID_FORMAT;
    tag = tagFrame(s->gf.get());
    return BE_ERR_SUCCESSFUL;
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

constexpr std::size_t kTagFrames = 8;
constexpr std::size_t kTagBytes = 12;
constexpr std::size_t kTagToc = 16;
constexpr std::size_t kTocEntries = 100;
constexpr std::size_t kTagMusicLength = 148;
constexpr std::size_t kTagMusicCrc = 152;
constexpr std::size_t kTagCrc = 154;
constexpr std::size_t kTagEnd = 156;

// CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, bits taken low first.
struct Crc16Table
{
    uint16_t entry[256];
    constexpr Crc16Table() : entry()
    {
        for (unsigned i = 0; i < 256; ++i)
        {
            unsigned v = i;
            for (int bit = 0; bit < 8; ++bit)
                v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
            entry[i] = static_cast<uint16_t>(v);
        }
    }
};
constexpr Crc16Table kCrc16;

uint16_t crc16(uint16_t crc, const uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16.entry[(crc ^ p[i]) & 0xFF]);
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
    if (at + 4 > size || !readAt(fd, header, 4, at) || !isReservedFrame(header, tag))
        return BE_ERR_INVALID_FORMAT;
    // The reserved frame has no side information, and where the tag's word
    // goes it holds nothing yet or a tag already: an audio frame of the same
    // header is not taken for it.
    std::vector<uint8_t> reserved(word + 4);
    if (!readAt(fd, reserved.data(), reserved.size(), at))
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
    std::vector<uint8_t> frame(2881);
    for (off_t pos = at + static_cast<off_t>(tag.size()); pos < size;)
    {
        if (pos + 4 > size || !readAt(fd, frame.data(), 4, pos))
            return BE_ERR_INVALID_FORMAT;
        const std::size_t length = MpegFrameLength(frame.data());
        if (length < 4 || length > frame.size() || pos + static_cast<off_t>(length) > size)
            return BE_ERR_INVALID_FORMAT;
        if (!readAt(fd, frame.data() + 4, length - 4, pos + 4))
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        musicCrc = crc16(musicCrc, frame.data(), length);
        seek.Add(frameKbps(frame.data()));
        ++frames;
        musicBytes += length;
        pos += static_cast<off_t>(length);
    }

    const auto streamSize = static_cast<uint32_t>(musicBytes + tag.size());
    putBe(&tag[word + kTagFrames], frames, 4);
    putBe(&tag[word + kTagBytes], streamSize, 4);
    seek.Toc(&tag[word + kTagToc]);
    putBe(&tag[word + kTagMusicLength], streamSize, 4);
    putBe(&tag[word + kTagMusicCrc], musicCrc, 2);
    putBe(&tag[word + kTagCrc], crc16(0, tag.data(), word + kTagCrc), 2);

    if (!writeAt(fd, tag.data(), tag.size(), at))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    closer.fd = -1;
    return close(fd) == 0 ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}
} // namespace

extern "C" {

BE_ERR beInitStream(const BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize, HBE_STREAM* phbeStream)
{
    if (pbeConfig == nullptr || dwSamples == nullptr || dwBufferSize == nullptr || phbeStream == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    auto stream = std::make_shared<Stream>();
    BE_CONFIG config;
    std::memcpy(&config, pbeConfig, sizeof config);
    if (BE_ERR err = configure(config, *stream); err != BE_ERR_SUCCESSFUL)
        return err;

    auto& r = registry();
    std::lock_guard g(r.lock);
    HBE_STREAM h = r.next;
    while (h == 0 || r.streams.count(h) != 0)
    {
        ++h;
        if (h == r.next)
            return BE_ERR_NO_MORE_HANDLES;
    }
    r.next = h + 1;
    r.streams.emplace(h, stream);
    *dwSamples = stream->chunkSamples;
    *dwBufferSize = stream->bufferSize;
    *phbeStream = h;
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples, uint8_t* pOutput,
                     uint32_t* pdwOutput)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr || (pSamples == nullptr && nSamples != 0))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    if (!s->gf || s->flushed)
        return BE_ERR_INVALID_HANDLE;
    if (nSamples > s->chunkSamples || nSamples % static_cast<uint32_t>(s->channels) != 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int frames = static_cast<int>(nSamples) / s->channels;
    int written = 0;
    if (frames > 0)
    {
        if (s->channels == 2)
            written = lame_encode_buffer_interleaved(s->gf.get(), const_cast<short*>(pSamples), frames, pOutput,
                                                     static_cast<int>(s->bufferSize));
        else
            written =
                lame_encode_buffer(s->gf.get(), pSamples, pSamples, frames, pOutput, static_cast<int>(s->bufferSize));
    }
    if (written < 0)
    {
        *pdwOutput = 0;
        return written == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    *pdwOutput = static_cast<uint32_t>(written);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    if (!s->gf || s->flushed)
        return BE_ERR_INVALID_HANDLE;
    int written = lame_encode_flush(s->gf.get(), pOutput, static_cast<int>(s->bufferSize));
    if (written < 0)
    {
        *pdwOutput = 0;
        return BE_ERR_BUFFER_TOO_SMALL;
    }
    s->flushed = true;
    *pdwOutput = static_cast<uint32_t>(written);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM hbeStream)
{
    std::shared_ptr<Stream> s;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        auto it = r.streams.find(hbeStream);
        if (it == r.streams.end())
            return BE_ERR_INVALID_HANDLE;
        s = std::move(it->second);
        r.streams.erase(it);
    }
    std::vector<uint8_t> tag;
    {
        std::lock_guard g(s->lock);
        if (s->flushed && lame_get_bWriteVbrTag(s->gf.get()))
            tag = tagFrame(s->gf.get());
        s->gf.reset();
    }
    if (!tag.empty())
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        r.last.frame = std::move(tag);
    }
    return BE_ERR_SUCCESSFUL;
}

void beVersion(BE_VERSION* pbeVersion)
{
    if (pbeVersion == nullptr)
        return;
    std::memset(pbeVersion, 0, sizeof *pbeVersion);
    lame_version_t v{};
    get_lame_version_numerical(&v);
    pbeVersion->byDLLMajorVersion = 1;
    pbeVersion->byDLLMinorVersion = 0;
    pbeVersion->byMajorVersion = static_cast<uint8_t>(v.major);
    pbeVersion->byMinorVersion = static_cast<uint8_t>(v.minor);
    pbeVersion->byDay = 1;
    pbeVersion->byMonth = 1;
    pbeVersion->wYear = 2026;
    std::strncpy(pbeVersion->zHomepage, get_lame_url(), sizeof pbeVersion->zHomepage - 1);
    pbeVersion->byAlphaLevel = static_cast<uint8_t>(v.alpha);
    pbeVersion->byBetaLevel = static_cast<uint8_t>(v.beta);
}

BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName)
{
    std::vector<uint8_t> tag;
    if (const BE_ERR err = finishedTagFrame(hbeStream, lpszFileName, tag); err != BE_ERR_SUCCESSFUL)
        return err;
    return writeTagFrame(tag, lpszFileName);
}

BE_ERR beWriteStitchedInfoTag(HBE_STREAM hbeStream, const char* lpszFileName)
{
    std::vector<uint8_t> tag;
    if (const BE_ERR err = finishedTagFrame(hbeStream, lpszFileName, tag); err != BE_ERR_SUCCESSFUL)
        return err;
    return writeStitchedTag(std::move(tag), lpszFileName);
}

BE_ERR beWriteVBRHeader(const char* lpszFileName)
{
    if (lpszFileName == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::vector<uint8_t> tag;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        tag = r.last.frame;
    }
    return writeTagFrame(tag, lpszFileName);
}

} // extern "C"
