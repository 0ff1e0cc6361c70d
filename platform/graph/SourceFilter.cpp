#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/graph/Filters.h"

namespace graph::detail
{
namespace
{
struct ParamsDeleter
{
    void operator()(const AVCodecParameters* p) const
    {
        auto* q = const_cast<AVCodecParameters*>(p);
        avcodec_parameters_free(&q);
    }
};

bool IsPlaybackStream(const AVStream* stream)
{
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)
        return false;
    // A cover picture is a still image riding along with the sound, not a
    // stream anyone plays.
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// The stream's length in seconds as the file tells it (the stream's own,
// else the whole file's); 0 when it does not.
double DurationOf(const AVFormatContext& format, const AVStream& stream)
{
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    return 0;
}

// Consecutive read failures after which the file counts as unreadable: a few
// damaged packets are skipped, a file that yields nothing but errors is not.
constexpr int kMaxReadErrors = 64;
}

RefPtr<SourceFilter> SourceFilter::Open(const std::filesystem::path& file, HRESULT& hr, failure::Reason& reason)
{
    struct stat info
    {
    };
    if (::stat(file.c_str(), &info) != 0)
    {
        const int err = errno;
        hr = err == ENOENT || err == ENOTDIR ? VFW_E_NOT_FOUND : E_ACCESSDENIED;
        reason = failure::ReasonForErrno(err, failure::Target::Source);
        ff::LogVerbose("stat " + file.string() + ": " + std::strerror(err) + " -> " + failure::Text(reason));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
    {
        hr = VFW_E_UNKNOWN_FILE_TYPE;
        reason = failure::ReasonForFileType(info.st_mode);
        return nullptr;
    }
    if (info.st_size == 0)
    {
        hr = VFW_E_FILE_TOO_SHORT;
        reason = failure::Reason::EmptyFile;
        return nullptr;
    }

    RefPtr<SourceFilter> source(new SourceFilter);
    source->m_file = file;
    hr = source->OpenFile(reason);
    if (Failed(hr))
        return nullptr;

    AVFormatContext* format = source->m_format.get();
    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        const AVStream* stream = format->streams[i];
        if (!IsPlaybackStream(stream))
            continue;
        AVCodecParameters* copy = avcodec_parameters_alloc();
        if (!copy || avcodec_parameters_copy(copy, stream->codecpar) < 0)
        {
            avcodec_parameters_free(&copy);
            hr = E_OUTOFMEMORY;
            reason = failure::Reason::OutOfMemory;
            return nullptr;
        }
        MediaType type;
        type.major = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? MajorType::Audio : MajorType::Video;
        type.sub = SubType::Packets;
        type.codec = std::shared_ptr<const AVCodecParameters>(copy, ParamsDeleter());
        type.sampleRate = stream->codecpar->sample_rate;
        type.channels = stream->codecpar->ch_layout.nb_channels;
        type.duration = DurationOf(*format, *stream);
        source->m_types.push_back(type);
        source->m_streamOfPin.push_back(static_cast<int>(i));
        source->AddPin(PinDirection::Output,
                       (type.major == MajorType::Audio ? "Audio " : "Video ") + std::to_string(i));
    }
    hr = S_OK;
    return source;
}

HRESULT SourceFilter::OpenFile(failure::Reason& reason)
{
    m_format.reset();
    // Only the file itself is read: the path is never taken for a network
    // address or another protocol, whatever it looks like.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
    {
        av_dict_free(&options);
        reason = failure::Reason::OutOfMemory;
        return E_OUTOFMEMORY;
    }
    // The probe may read the whole of a small file: what it meets counts
    // for the run that follows.
    m_demuxErrors = 0;
    raw->opaque = &m_demuxErrors;
    const std::string url = "file:" + m_file.string();
    // On failure FFmpeg frees the context itself.
    int err = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0)
    {
        reason = ReasonFor(err, FfStep::Open, "avformat_open_input " + m_file.string());
        return err == AVERROR(ENOENT) ? VFW_E_NOT_FOUND : VFW_E_UNKNOWN_FILE_TYPE;
    }
    m_format.reset(raw);
    err = avformat_find_stream_info(raw, nullptr);
    if (err < 0)
    {
        reason = ReasonFor(err, FfStep::Open, "avformat_find_stream_info " + m_file.string());
        m_format.reset();
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

std::vector<MediaType> SourceFilter::OfferedTypes(const Pin& output) const
{
    for (std::size_t i = 0; i < PinCount(); ++i)
        if (&PinAt(i) == &output)
            return {m_types[i]};
    return {};
}

HRESULT SourceFilter::Start(RunContext& ctx)
{
    // A second run reads the file again from its beginning.
    if (m_used || !m_format)
    {
        failure::Reason reason = failure::Reason::UnexpectedError;
        const HRESULT hr = OpenFile(reason);
        if (Failed(hr))
            return ctx.Fail(hr, reason);
    }
    m_used = true;
    return S_OK;
}

void SourceFilter::Stop()
{
    // The file stays open until the filter leaves the graph or runs again:
    // a new run starts from a freshly opened file.
}

HRESULT SourceFilter::Stream(RunContext& ctx, const std::vector<const Pin*>& active)
{
    AVFormatContext* format = m_format.get();
    if (!format)
        return S_FALSE;

    std::vector<const Pin*> pinOfStream(format->nb_streams, nullptr);
    for (std::size_t i = 0; i < PinCount(); ++i)
        for (const Pin* pin : active)
            if (pin == &PinAt(i))
                pinOfStream[m_streamOfPin[i]] = pin;
    // Streams that lead nowhere are not even read into packets.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = pinOfStream[i] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    ff::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return ctx.Fail(E_OUTOFMEMORY, failure::Reason::OutOfMemory);

    int readErrors = 0;
    while (!ctx.Aborted())
    {
        const int err = av_read_frame(format, packet.get());
        for (std::uint64_t n = m_demuxErrors.exchange(0); n > 0; --n)
            ctx.CountDamaged();
        if (err == AVERROR_EOF)
            break;
        if (err == AVERROR(EAGAIN))
            continue;
        if (err < 0)
        {
            // A file cut off in the middle of a packet ends here; what came
            // before it stands.
            if (format->pb && avio_feof(format->pb) && format->pb->error == 0)
                break;
            if (err == AVERROR(ENOMEM) || ++readErrors > kMaxReadErrors ||
                (format->pb && format->pb->error < 0 && err != AVERROR_INVALIDDATA))
                return ctx.Fail(E_READ_FAULT, ReasonFor(err, FfStep::Read, "av_read_frame " + m_file.string()));
            if (ff::VerboseLog())
                ReasonFor(err, FfStep::Read, "av_read_frame " + m_file.string());
            ctx.CountDamaged();
            continue;
        }
        readErrors = 0;
        const Pin* pin =
            packet->stream_index < static_cast<int>(pinOfStream.size()) ? pinOfStream[packet->stream_index] : nullptr;
        HRESULT hr = S_OK;
        if (pin)
        {
            MediaSample sample;
            sample.packet = packet.get();
            hr = pin->Deliver(sample);
        }
        av_packet_unref(packet.get());
        if (Failed(hr))
            return hr;
    }
    if (ctx.Aborted())
        return S_FALSE;
    for (const Pin* pin : pinOfStream)
    {
        if (!pin)
            continue;
        const HRESULT hr = pin->DeliverEndOfStream();
        if (Failed(hr))
            return hr;
    }
    return S_OK;
}
}
