#include "platform/graph/FFmpeg.h"

#include "platform/graph/MediaType.h"

namespace graph::ff
{
std::string ErrorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(averror, text, sizeof text) < 0)
        return "error " + std::to_string(averror);
    return text;
}
}

namespace graph
{
std::string MediaType::Describe() const
{
    std::string text;
    switch (major) {
    case MajorType::Audio:
        text = "audio";
        break;
    case MajorType::Video:
        text = "video";
        break;
    case MajorType::Stream:
        text = "stream";
        break;
    }
    switch (sub) {
    case SubType::Packets:
        text += " packets";
        if (codec)
            text += std::string(" (") + avcodec_get_name(codec->codec_id) + ")";
        break;
    case SubType::Frames:
        text += " frames";
        if (major == MajorType::Audio) {
            const char* fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(sampleFormat));
            text += " (" + std::to_string(sampleRate) + " Hz, " + std::to_string(channels) + " ch, " +
                    (fmt ? fmt : "?") + ")";
        }
        break;
    case SubType::Bytes:
        text += " bytes";
        break;
    }
    return text;
}
}
