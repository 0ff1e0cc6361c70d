#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graph/FFmpeg.h"

namespace graph
{
enum class MajorType
{
    Audio,
    Video,
    // A byte stream, such as the WAV file the Wave Dest makes.
    Stream,
};

enum class SubType
{
    // Coded packets straight from a file.
    Packets,
    // Decoded frames (audio samples or pictures).
    Frames,
    // The bytes of a file, each with its place in the file.
    Bytes,
};

// What travels over one connection. Pins offer types and accept or refuse
// them; two pins connect only on a type both agree on.
struct MediaType
{
    MajorType major = MajorType::Stream;
    SubType sub = SubType::Bytes;
    // Packets: the stream's codec parameters (shared, never changed).
    std::shared_ptr<const AVCodecParameters> codec;
    // Frames of audio: the decoder's output format.
    int sampleRate = 0;
    int channels = 0;
    int sampleFormat = -1; // AVSampleFormat
    // Audio: the stream's length in seconds as the source tells it; 0 when
    // unknown.
    double duration = 0;

    std::string Describe() const;
};

// One unit of data handed from an output pin to the input pin it is connected
// to. Exactly one of the three is set. Nothing of it is kept by the receiver
// beyond the call.
struct MediaSample
{
    const AVPacket* packet = nullptr;
    const AVFrame* frame = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    // Bytes: where in the file they belong.
    std::uint64_t offset = 0;
};
}
