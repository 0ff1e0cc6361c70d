#pragma once

// A music-like test signal for encoder tests: two voices of changing pitch,
// a slow swell, noise, and optionally silence before the music starts, so
// that the encoder's psychoacoustic model, block switching and stereo
// decisions all have work to do. The same arguments give the same samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testsupport
{
inline std::vector<std::int16_t> MakeMusic(int rate, int channels, double seconds, double silentSeconds = 0.0,
                                           double loudness = 1.0)
{
    const auto frames = static_cast<std::size_t>(std::lround(rate * seconds));
    const auto silent = static_cast<std::size_t>(std::lround(rate * silentSeconds));
    std::vector<std::int16_t> pcm(frames * channels);
    std::uint32_t noise = 12345;
    for (std::size_t i = silent; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double swell = 0.55 + 0.45 * std::sin(2.0 * M_PI * 0.4 * t);
        // Notes change four times a second, with a sharp attack.
        const int note = static_cast<int>(t * 4.0) % 7;
        const double attack = std::min(1.0, std::fmod(t, 0.25) * 200.0);
        for (int c = 0; c < channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double white = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 2.0;
            const double f1 = 196.0 * std::pow(2.0, (note * 2 + c) / 12.0);
            const double v =
                swell * attack *
                    (7000.0 * std::sin(2.0 * M_PI * f1 * t) + 3500.0 * std::sin(2.0 * M_PI * 2.5 * f1 * t) +
                     1200.0 * std::sin(2.0 * M_PI * 6100.0 * t * (1.0 + 0.002 * c))) +
                1500.0 * white;
            pcm[i * channels + c] = static_cast<std::int16_t>(std::clamp(v * loudness, -32768.0, 32767.0));
        }
    }
    return pcm;
}
}
