#pragma once

#include <memory>
#include <string>

#include "platform/failure/Failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

// Owning wrappers for the FFmpeg objects the filters use: each deleter calls
// the matching free function, so no path through a filter can leak one.
namespace graph::ff
{
struct FormatCloser
{
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer
{
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFreer
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer
{
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct SwrFreer
{
    void operator()(SwrContext* p) const { swr_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// A channel layout that uninitialises itself.
class ChannelLayout
{
public:
    ChannelLayout() = default;
    explicit ChannelLayout(const AVChannelLayout& src) { av_channel_layout_copy(&m_layout, &src); }
    ChannelLayout(const ChannelLayout& o) : ChannelLayout(o.m_layout) {}
    ChannelLayout& operator=(const ChannelLayout& o)
    {
        if (this != &o)
            av_channel_layout_copy(&m_layout, &o.m_layout);
        return *this;
    }
    ~ChannelLayout() { av_channel_layout_uninit(&m_layout); }
    const AVChannelLayout& get() const { return m_layout; }
    AVChannelLayout* ptr() { return &m_layout; }
    int Channels() const { return m_layout.nb_channels; }

private:
    AVChannelLayout m_layout{};
};

// FFmpeg's own text for an error code ("Invalid data found when processing
// input"). For the verbose log only: it never reaches a user's row.
std::string ErrorText(int averror);

// Takes over FFmpeg's log the first time it is called: quiet, so that
// FFmpeg's own lines ("Invalid data found ...", "Header missing") never
// reach the terminal, unless SetVerboseLog(true) came first. Errors that a
// demuxer logs are counted in the std::atomic<std::uint64_t> that its
// AVFormatContext's `opaque` points to, when it points to one. Safe from any
// thread; the graph calls it before it touches FFmpeg.
void InitLog();

// Verbose: FFmpeg's log lines and the raw text behind every reason the graph
// gives go to standard error. Off by default. Safe from any thread.
void SetVerboseLog(bool verbose);
bool VerboseLog();

// Writes "kestrune: <line>" to standard error when verbose.
void LogVerbose(const std::string& line);
}

namespace graph
{
// Where an FFmpeg call failed: one code means different things to a user at
// different steps (invalid data on opening is no media file; while reading,
// a damaged one).
enum class FfStep
{
    Open,        // opening and probing the source
    Read,        // reading packets from it
    DecoderOpen, // opening a decoder for a stream
    Decode,      // decoding packets
    Convert,     // converting samples for the WAV file
};

// The reason for FFmpeg's error code at that step: the one place where
// FFmpeg's codes become reasons. `call` names the failed call for the verbose
// log, which also gets FFmpeg's raw text.
failure::Reason ReasonFor(int averror, FfStep step, const std::string& call);

// Sample rates and channel counts outside these fail at once with
// failure::Reason::UnusualAudioFormat; taken at its word, a header claiming
// 1 Hz would turn a small file into gigabytes of WAV. A rate the decoder cannot tell yet (0) passes.
inline constexpr int kMinSampleRate = 1000;
inline constexpr int kMaxSampleRate = 768000;
inline constexpr int kMaxChannels = 64;
bool IsUnusualAudioFormat(int sampleRate, int channels);
}
