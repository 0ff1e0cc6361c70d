#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/graph/FFmpeg.h"
#include "platform/graph/Filter.h"

// The filters a playback graph is made of. Only the graph creates them.
namespace graph::detail
{
// Reads a media file and hands out its coded packets, one output pin per
// audio or video stream.
class SourceFilter : public Filter
{
public:
    // Opens the file, judging the format by its content. On failure returns
    // nullptr, a code and the reason.
    static RefPtr<SourceFilter> Open(const std::filesystem::path& file, HRESULT& hr, failure::Reason& reason);

    std::string KindName() const override { return "Source"; }
    std::vector<MediaType> OfferedTypes(const Pin& output) const override;
    HRESULT Start(RunContext& ctx) override;
    void Stop() override;

    // Streaming thread: reads the file to its end (or to a stop) and hands
    // each packet of a stream to its pin when that pin is in `active`.
    HRESULT Stream(RunContext& ctx, const std::vector<const Pin*>& active);

private:
    SourceFilter() = default;
    HRESULT OpenFile(failure::Reason& reason);

    std::filesystem::path m_file;
    // Errors the demuxer logged without returning them (see ff::InitLog).
    std::atomic<std::uint64_t> m_demuxErrors{0};
    ff::FormatPtr m_format;
    bool m_used = false;
    // Per output pin: the stream it carries and its type.
    std::vector<int> m_streamOfPin;
    std::vector<MediaType> m_types;
};

// Decodes the packets of one stream into frames.
class DecoderFilter : public Filter
{
public:
    // nullptr with a reason when FFmpeg has no decoder for the type.
    static RefPtr<DecoderFilter> Create(const MediaType& input, failure::Reason& reason);

    std::string KindName() const override;
    std::vector<MediaType> OfferedTypes(const Pin& output) const override;
    HRESULT CheckMediaType(const Pin& input, const MediaType& type) const override;
    HRESULT Start(RunContext& ctx) override;
    HRESULT Receive(Pin& input, const MediaSample& sample) override;
    HRESULT EndOfStream(Pin& input) override;
    void Stop() override;

private:
    explicit DecoderFilter(const MediaType& input);
    HRESULT Decode(const AVPacket* packet);
    // Fails the run on lack of memory; otherwise counts the damage and goes on.
    HRESULT SkipDamaged(int err);

    MediaType m_input;
    MediaType m_output;
    const AVCodec* m_codec = nullptr;
    ff::CodecPtr m_context;
    ff::FramePtr m_frame;
    std::uint64_t m_frames = 0;
    std::uint64_t m_damaged = 0;
    int m_lastError = 0;
};

// The end of a playback path: takes frames of one major type and drops them.
class RendererFilter : public Filter
{
public:
    explicit RendererFilter(MajorType major);

    std::string KindName() const override;
    HRESULT CheckMediaType(const Pin& input, const MediaType& type) const override;

private:
    MajorType m_major;
};
}
