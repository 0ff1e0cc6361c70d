#pragma once

// How the segmented encode (SegmentedEncode.cpp) cuts one file into segments
// for its threads: a plain function of the stream, its length and the thread
// count, so that the cut is known without encoding anything.

#include <cstddef>
#include <cstdint>
#include <optional>

// Frames compared at each seam: the segment before a seam also encodes this
// many frames past its end.
inline constexpr std::uint32_t kSeamOverlapFrames = 8;
// Input beyond the last frame a segment wants, for the encoder's look-ahead.
inline constexpr std::uint32_t kSeamLookaheadFrames = 2;

struct SegmentRequest
{
    std::uint32_t sampleRate = 0; // of the PCM
    std::int32_t channels = 0;    // 1 or 2
    std::uint32_t bitrateKbps = 0;
    unsigned threads = 1;            // that may encode segments
    std::size_t byteCount = 0;       // of 16-bit PCM
    std::uint32_t segmentFrames = 0; // 0: chosen here
    std::uint32_t warmupFrames = 0;  // 0: chosen here
};

struct SegmentPlan
{
    std::size_t channels = 0;
    std::uint64_t inputFrames = 0;   // input samples per channel
    std::uint64_t inputPerFrame = 0; // input samples per channel in one MP3 frame
    std::uint64_t segmentFrames = 0;
    std::uint64_t warmupFrames = 0;
    std::size_t segments = 0;
    unsigned threads = 0;
    std::uint64_t work = 0; // frames all segments encode, for the progress
};

// The segments of the file, each a whole number of padding periods long and
// starting where the padding pattern starts over; nothing when the file is to
// be encoded on one thread (one thread, a stream the library does not write
// as MPEG-1, or too short for two segments).
//
// Left to choose the length, it makes the segments a whole number of rounds
// of the threads and cuts evenly, so that the threads end together instead
// of one encoding a short last segment while the others wait; a file that
// fits into one round is encoded in one, as every further seam costs its
// warm-up and overlap again.
std::optional<SegmentPlan> PlanSegments(const SegmentRequest& request);
