#pragma once

// How the segmented encode (SegmentedEncode.cpp) shares one file out over
// threads; Encode asks for a plan and takes the one-thread encode without
// one.

#include "convert/encode/Mp3Encoder.h"

#include <cstddef>
#include <cstdint>

struct CMp3Encoder::SegmentPlan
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
