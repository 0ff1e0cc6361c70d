#pragma once

// The last look at an output before it counts: the finished MP3 file is
// decoded again and its length compared with the temporary WAV file's, so
// that an encoder or a disk that lost frames is caught before the output
// replaces anything.

#include "platform/failure/Failure.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

// What an MP3 file decodes to, its encoder's delay and padding taken off as
// its Info tag gives them.
struct DecodedLength
{
    std::uint64_t frames = 0; // samples per channel
    std::uint32_t sampleRate = 0;
    std::uint32_t framesPerMpegFrame = 0;
};

// Decodes the file with FFmpeg. Nothing when it cannot be opened or decoded,
// holds no MP3 audio, or cancel was raised. A long file is cut into `parts`
// decoded side by side, which count what one decode of the whole would;
// 0 chooses by the file's size and the online cores.
std::optional<DecodedLength> DecodeMp3Length(const std::filesystem::path& mp3, const std::atomic<bool>& cancel,
                                             unsigned parts = 0);

// Whether the MP3 file holds the WAV's audio, sample for sample: the same
// count at the same rate, or, when the encoder resampled, the resampled count
// within one MPEG frame. Reason::Mp3DidNotCheckOut when it does not; nothing
// when it does or cancel was raised (the caller tells the two apart).
std::optional<failure::Reason> CheckMp3Length(const std::filesystem::path& mp3, std::uint64_t wavFrames,
                                              std::uint32_t wavSampleRate, const std::atomic<bool>& cancel);
