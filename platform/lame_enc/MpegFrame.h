#pragma once

#include <cstddef>
#include <cstdint>

// MPEG audio frame arithmetic that both the encoder library (which writes
// the Info tag into a finished file) and the program (which stitches
// separately encoded segments together) need. Header-only, because the two
// are separate binaries: the program loads the library with dlopen.

// Length in bytes of the MPEG audio frame whose header is at p[0..3], 0 when
// p holds no Layer III header (MPEG-1, MPEG-2 or MPEG-2.5).
inline std::size_t MpegFrameLength(const std::uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (p[1] >> 1) & 3;   // 1 Layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr int kbps[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static constexpr int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int family = version == 3 ? 0 : version == 2 ? 1 : 2;
    const int bitrate = kbps[family == 0 ? 0 : 1][bitrateIndex] * 1000;
    const int rate = rates[family][rateIndex];
    const int padding = (p[2] >> 1) & 1;
    const int perFrame = family == 0 ? 144 : 72;
    return static_cast<std::size_t>(perFrame * bitrate / rate + padding);
}
