/*
 * Turns coded packets into decoded frames, and ends a branch of the graph with a pin that takes
 * only decoded frames of one major type. Create opens a trial decoder to learn the output format,
 * so a stream whose decoder cannot be opened gets no filter; Start opens the decoder that does the
 * work. Receive passes each packet to Decode, which delivers the resulting frames downstream
 * within the same call. EndOfStream drains the decoder and fails the run if no frame ever came
 * out. The decoder exists only between Start and Stop; outside that span samples and the end of
 * stream are ignored.
 */
#include "platform/graph/Filters.h"

namespace graph::detail
{
DecoderFilter::DecoderFilter(const MediaType& input) : m_input(input)
{
    AddPin(PinDirection::Input, "In");
    AddPin(PinDirection::Output, "Out");
}

namespace
{
// Opens a decoder context for the stream. One thread per decoder: the graph
// already streams on a thread of its own, and for audio FFmpeg's threads buy
// nothing.
ff::CodecPtr OpenContext(const AVCodec* codec, const AVCodecParameters* params, int& err)
{
    ff::CodecPtr context(avcodec_alloc_context3(codec));
    if (!context)
    {
        err = AVERROR(ENOMEM);
        return nullptr;
    }
    // Must come before the open: the decoder takes its setup data, sample rate and channels from
    // the context.
    err = avcodec_parameters_to_context(context.get(), params);
    if (err < 0)
        return nullptr;
    context->thread_count = 1;
    err = avcodec_open2(context.get(), codec, nullptr);
    if (err < 0)
        return nullptr;
    return context;
}
}

RefPtr<DecoderFilter> DecoderFilter::Create(const MediaType& input, failure::Reason& reason)
{
    if (input.sub != SubType::Packets || !input.codec)
    {
        reason = failure::Reason::UnsupportedAudioFormat;
        return nullptr;
    }
    const bool audio = input.major == MajorType::Audio;
    const std::string codecName = avcodec_get_name(input.codec->codec_id);
    // Checked before anything is opened: a decoder would take such a header
    // at its word, and the Wave Dest would resample it into gigabytes.
    if (audio && IsUnusualAudioFormat(input.codec->sample_rate, input.codec->ch_layout.nb_channels))
    {
        reason = failure::Reason::UnusualAudioFormat;
        ff::LogVerbose(codecName + ": " + std::to_string(input.codec->sample_rate) + " Hz, " +
                       std::to_string(input.codec->ch_layout.nb_channels) + " channels");
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_decoder(input.codec->codec_id);
    if (!codec)
    {
        reason = ReasonFor(AVERROR_DECODER_NOT_FOUND, FfStep::DecoderOpen, "avcodec_find_decoder " + codecName);
        return nullptr;
    }
    int err = 0;
    ff::CodecPtr probe = OpenContext(codec, input.codec.get(), err);
    if (!probe)
    {
        reason = ReasonFor(err, FfStep::DecoderOpen, "avcodec_open2 " + codecName);
        return nullptr;
    }
    // Opening can replace the header's values with those found in the codec's own setup data, so
    // the limits are tested again on what the decoder now reports.
    if (audio && IsUnusualAudioFormat(probe->sample_rate, probe->ch_layout.nb_channels))
    {
        reason = failure::Reason::UnusualAudioFormat;
        ff::LogVerbose(codecName + " decoder: " + std::to_string(probe->sample_rate) + " Hz, " +
                       std::to_string(probe->ch_layout.nb_channels) + " channels");
        return nullptr;
    }
    RefPtr<DecoderFilter> decoder(new DecoderFilter(input));
    decoder->m_codec = codec;
    decoder->m_output.major = input.major;
    decoder->m_output.sub = SubType::Frames;
    if (input.major == MajorType::Audio)
    {
        // A rate or channel count still 0 here is allowed; the Wave Dest then takes it from the
        // first frame.
        decoder->m_output.sampleRate = probe->sample_rate;
        decoder->m_output.channels = probe->ch_layout.nb_channels;
        decoder->m_output.sampleFormat = probe->sample_fmt;
        decoder->m_output.duration = input.duration;
    }
    return decoder;
}

std::string DecoderFilter::KindName() const
{
    return std::string(m_input.major == MajorType::Audio ? "Audio Decoder (" : "Video Decoder (") +
           (m_codec ? m_codec->name : "?") + ")";
}

// Fixed by Create and not updated while streaming; a format that changes later shows only in the
// frames themselves.
std::vector<MediaType> DecoderFilter::OfferedTypes(const Pin&) const
{
    return {m_output};
}

// Only the codec id has to match, so the agreed type may differ from m_input in its other
// parameters. Start therefore opens the decoder with the connection's type.
HRESULT DecoderFilter::CheckMediaType(const Pin&, const MediaType& type) const
{
    if (type.major == m_input.major && type.sub == SubType::Packets && type.codec &&
        type.codec->codec_id == m_input.codec->codec_id)
        return S_OK;
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT DecoderFilter::Start(RunContext& ctx)
{
    MediaType type;
    if (Failed(PinAt(0).ConnectionMediaType(type)))
        type = m_input;
    int err = 0;
    m_context = OpenContext(m_codec, type.codec.get(), err);
    if (!m_context)
        return ctx.Fail(VFW_E_UNSUPPORTED_STREAM,
                        ReasonFor(err, FfStep::DecoderOpen, std::string("avcodec_open2 ") + m_codec->name));
    m_frame.reset(av_frame_alloc());
    if (!m_frame)
        return ctx.Fail(E_OUTOFMEMORY, failure::Reason::OutOfMemory);
    // EndOfStream judges a run by these, so counts left from an earlier run would hide an empty
    // one.
    m_frames = 0;
    m_damaged = 0;
    m_lastError = 0;
    return S_OK;
}

HRESULT DecoderFilter::SkipDamaged(int err)
{
    if (err == AVERROR(ENOMEM))
        return Context()->Fail(E_OUTOFMEMORY, failure::Reason::OutOfMemory);
    // A damaged packet: skip it, as a player would, and go on. Only the log
    // hears of each one.
    if (ff::VerboseLog())
        ReasonFor(err, FfStep::Decode, std::string("decoding ") + m_codec->name);
    ++m_damaged;
    m_lastError = err;
    Context()->CountDamaged();
    return S_OK;
}

// One packet may yield no frame, one or several, so frames are taken until the decoder asks for
// more input. A null packet switches it to draining, and the loop then runs until AVERROR_EOF.
HRESULT DecoderFilter::Decode(const AVPacket* packet)
{
    RunContext& ctx = *Context();
    int err = avcodec_send_packet(m_context.get(), packet);
    if (err < 0 && err != AVERROR_EOF)
        return SkipDamaged(err);
    for (;;)
    {
        err = avcodec_receive_frame(m_context.get(), m_frame.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return S_OK;
        if (err < 0)
            return SkipDamaged(err);
        ++m_frames;
        MediaSample sample;
        sample.frame = m_frame.get();
        const HRESULT hr = PinAt(1).Deliver(sample);
        // Released before the result is looked at, so a failed delivery does not keep the frame's
        // buffers; the receiver holds nothing of it beyond the call.
        av_frame_unref(m_frame.get());
        if (Failed(hr))
            return hr;
        // An abort is not a failure here: the source tests for it in its own loop and stops
        // reading.
        if (ctx.Aborted())
            return S_OK;
    }
}

HRESULT DecoderFilter::Receive(Pin&, const MediaSample& sample)
{
    if (!sample.packet || !m_context)
        return S_OK;
    return Decode(sample.packet);
}

HRESULT DecoderFilter::EndOfStream(Pin& input)
{
    if (!m_context)
        return S_OK;
    // Frames still held in the decoder must go out before the end is passed on, since the Wave
    // Dest writes its final sizes at that point.
    const HRESULT hr = Decode(nullptr);
    if (Failed(hr))
        return hr;
    if (m_frames == 0)
    {
        // Nothing but damage (in the packets, or in the file around them),
        // or a stream that ends before its first frame.
        if (m_damaged > 0)
            return Context()->Fail(VFW_E_UNSUPPORTED_STREAM,
                                   ReasonFor(m_lastError, FfStep::Decode, std::string("decoding ") + m_codec->name));
        // SkipDamaged raises this count as well, so the decoder's own count has to be tested first
        // to keep its more exact reason. Damage found here was counted elsewhere, such as by the
        // source on a read error.
        if (Context()->Damaged() > 0)
            return Context()->Fail(VFW_E_UNSUPPORTED_STREAM, failure::Reason::DamagedFile);
        return Context()->Fail(VFW_E_UNSUPPORTED_STREAM, failure::Reason::FileEndsTooEarly);
    }
    return Filter::EndOfStream(input);
}

// The codec and the offered type stay, so a later Start can open a new decoder.
void DecoderFilter::Stop()
{
    m_context.reset();
    m_frame.reset();
}

RendererFilter::RendererFilter(MajorType major) : m_major(major)
{
    AddPin(PinDirection::Input, "In");
}

std::string RendererFilter::KindName() const
{
    return m_major == MajorType::Audio ? "Audio Renderer" : "Video Renderer";
}

HRESULT RendererFilter::CheckMediaType(const Pin&, const MediaType& type) const
{
    // Audio packets are refused even by an audio renderer, so a decoder has to sit between it and
    // the source.
    return type.major == m_major && type.sub == SubType::Frames ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}
}
