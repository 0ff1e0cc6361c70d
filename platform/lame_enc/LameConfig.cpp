// The configuration record of liblame_enc.so turned into libmp3lame's
// settings: its layout, the rates and bitrates MP3 can carry, the presets.

#include "platform/lame_enc/LameConfig.h"

#include <algorithm>
#include <array>
#include <cstddef>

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

namespace lame_enc
{
namespace
{
// Input samples per channel in one chunk: one MPEG-1 frame's worth.
constexpr uint32_t kChunkFrames = 1152;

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

} // namespace

BE_ERR configure(const BE_CONFIG& c, EncoderSetup& s)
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
} // namespace lame_enc
