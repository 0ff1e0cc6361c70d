#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

// Owning wrappers for the FFmpeg objects the filters use: each deleter calls
// the matching free function, so no path through a filter can leak one.
namespace graph::ff
{
struct FormatCloser
{
    void operator()(AVFormatContext* p) const
    {
        avformat_close_input(&p);
    }
};
struct CodecFreer
{
    void operator()(AVCodecContext* p) const
    {
        avcodec_free_context(&p);
    }
};
struct PacketFreer
{
    void operator()(AVPacket* p) const
    {
        av_packet_free(&p);
    }
};
struct FrameFreer
{
    void operator()(AVFrame* p) const
    {
        av_frame_free(&p);
    }
};
struct SwrFreer
{
    void operator()(SwrContext* p) const
    {
        swr_free(&p);
    }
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
    explicit ChannelLayout(const AVChannelLayout& src)
    {
        av_channel_layout_copy(&m_layout, &src);
    }
    ChannelLayout(const ChannelLayout& o) : ChannelLayout(o.m_layout) {}
    ChannelLayout& operator=(const ChannelLayout& o)
    {
        if (this != &o)
            av_channel_layout_copy(&m_layout, &o.m_layout);
        return *this;
    }
    ~ChannelLayout()
    {
        av_channel_layout_uninit(&m_layout);
    }
    const AVChannelLayout& get() const
    {
        return m_layout;
    }
    AVChannelLayout* ptr()
    {
        return &m_layout;
    }
    int Channels() const
    {
        return m_layout.nb_channels;
    }

private:
    AVChannelLayout m_layout{};
};

// FFmpeg's own text for an error code ("Invalid data found when processing
// input").
std::string ErrorText(int averror);
}
