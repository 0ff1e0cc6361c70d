#include "platform/graph/FFmpeg.h"

#include "platform/graph/MediaType.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace graph::ff
{
namespace
{
std::atomic<bool> g_verbose{false};
std::once_flag g_logInit;

int LogLevel()
{
    return g_verbose.load() ? AV_LOG_INFO : AV_LOG_QUIET;
}

// Sees every line FFmpeg logs. A demuxer that meets damage often resyncs,
// logs an error and goes on, returning nothing to its caller; the error is
// counted for the source filter that owns the context (its `opaque`), so
// that a file of nothing but damage is told apart from one that ends early.
void LogLine(void* avcl, int level, const char* format, va_list args)
{
    if (avcl != nullptr && level <= AV_LOG_ERROR && *static_cast<const AVClass**>(avcl) == avformat_get_class())
    {
        void* counter = static_cast<AVFormatContext*>(avcl)->opaque;
        if (counter != nullptr)
            static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
    }
    if (g_verbose.load(std::memory_order_relaxed))
        av_log_default_callback(avcl, level, format, args);
}
}

std::string ErrorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(averror, text, sizeof text) < 0)
        return "error " + std::to_string(averror);
    return text;
}

void InitLog()
{
    std::call_once(g_logInit, [] {
        av_log_set_level(LogLevel());
        av_log_set_callback(LogLine);
    });
}

void SetVerboseLog(bool verbose)
{
    g_verbose = verbose;
    InitLog();
    av_log_set_level(LogLevel());
}

bool VerboseLog()
{
    return g_verbose.load();
}

void LogVerbose(const std::string& line)
{
    if (g_verbose.load())
        std::fprintf(stderr, "kestrune: %s\n", line.c_str());
}
}

namespace graph
{
namespace
{
using failure::Reason;

// A failure of the system underneath (a read that failed, a missing file),
// rather than of the content. FFmpeg's own codes are four-character tags far
// outside the errno range; but demuxers also return a bare -1 (which reads
// as EPERM) and EINVAL for content they cannot parse.
bool IsSystemError(int averror)
{
    return averror < 0 && averror > -4096 && averror != AVERROR(EPERM) && averror != AVERROR(EINVAL);
}

failure::Reason ReasonOf(int averror, FfStep step)
{
    switch (averror)
    {
    case AVERROR(ENOMEM):
        return Reason::OutOfMemory;
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
        return step == FfStep::Open || step == FfStep::Read ? Reason::FileNotFound : Reason::CannotReadFile;
    case AVERROR_EOF:
        return Reason::FileEndsTooEarly;
    case AVERROR_STREAM_NOT_FOUND:
        return Reason::NoAudioStream;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
        return Reason::UnsupportedAudioFormat;
    default:
        break;
    }
    switch (step)
    {
    case FfStep::Open:
        // Whatever FFmpeg could not make sense of while probing.
        return IsSystemError(averror) ? Reason::CannotReadFile : Reason::NotAMediaFile;
    case FfStep::Read:
        return IsSystemError(averror) ? Reason::CannotReadFile : Reason::DamagedFile;
    case FfStep::DecoderOpen:
    case FfStep::Convert:
        return Reason::UnsupportedAudioFormat;
    case FfStep::Decode:
        return Reason::DamagedFile;
    }
    return Reason::DamagedFile;
}
}

failure::Reason ReasonFor(int averror, FfStep step, const std::string& call)
{
    const failure::Reason reason = ReasonOf(averror, step);
    if (ff::VerboseLog())
        ff::LogVerbose(call + ": " + ff::ErrorText(averror) + " (" + std::to_string(averror) + ") -> " +
                       failure::Text(reason));
    return reason;
}

bool IsUnusualAudioFormat(int sampleRate, int channels)
{
    if (sampleRate != 0 && (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate))
        return true;
    return channels > kMaxChannels;
}
}

namespace graph
{
std::string MediaType::Describe() const
{
    std::string text;
    switch (major)
    {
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
    switch (sub)
    {
    case SubType::Packets:
        text += " packets";
        if (codec)
            text += std::string(" (") + avcodec_get_name(codec->codec_id) + ")";
        break;
    case SubType::Frames:
        text += " frames";
        if (major == MajorType::Audio)
        {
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
