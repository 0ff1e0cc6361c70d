#include "platform/graph/WaveDest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace graph
{
namespace
{
void PutU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

void PutU64(std::uint8_t* p, std::uint64_t v)
{
    PutU32(p, static_cast<std::uint32_t>(v));
    PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The 'ds64' chunk's body: RIFF size, data size, sample count (64 bits
// each) and an empty table of other chunks' sizes.
constexpr std::uint32_t kDs64Size = 28;
// 'RIFF', size, 'WAVE'; the room for 'ds64'; 'fmt ' and its 20 bytes; 'data'
// and its size.
static_assert(WaveDest::kHeaderSize == 12 + 8 + kDs64Size + 28 + 8);

// The sample rates an MP3 stream can carry (MPEG-1, 2 and 2.5).
constexpr std::array<int, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

WaveDest::WaveDest()
{
    AddPin(PinDirection::Input, "In");
    AddPin(PinDirection::Output, "Out");
}

int WaveDest::OutputRate(int sourceRate)
{
    if (sourceRate <= 0)
        return 44100;
    if (sourceRate > kMp3Rates.back())
        return sourceRate % 11025 == 0 ? 44100 : 48000;
    for (int rate : kMp3Rates)
        if (rate >= sourceRate)
            return rate;
    return kMp3Rates.back();
}

std::vector<MediaType> WaveDest::OfferedTypes(const Pin&) const
{
    MediaType type;
    type.major = MajorType::Stream;
    type.sub = SubType::Bytes;
    return {type};
}

HRESULT WaveDest::CheckMediaType(const Pin&, const MediaType& type) const
{
    return type.major == MajorType::Audio && type.sub == SubType::Frames ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

double WaveDest::DeclaredDuration() const
{
    MediaType input;
    if (Failed(PinAt(0).ConnectionMediaType(input)) || !(input.duration > 0))
        return 0;
    return input.duration;
}

std::uint64_t WaveDest::ExpectedFileSize() const
{
    MediaType input;
    if (Failed(PinAt(0).ConnectionMediaType(input)) || !(input.duration > 0))
        return 0;
    // What Start and Configure will choose; the larger when the decoder has
    // not told its format yet.
    const int rate = input.sampleRate > 0 ? OutputRate(input.sampleRate) : kMp3Rates.back();
    const int channels = input.channels == 1 ? 1 : 2;
    // Bounded, so that a nonsense duration cannot overflow.
    const double frames = std::min(std::ceil(input.duration * rate), 1e15);
    return kHeaderSize + static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels) * 2;
}

HRESULT WaveDest::Start(RunContext&)
{
    MediaType input;
    PinAt(0).ConnectionMediaType(input);
    // A format the decoder could not tell before its first frame is taken
    // from that frame.
    m_outChannels = input.channels <= 0 ? 0 : input.channels >= 2 ? 2 : 1;
    m_outRate = input.sampleRate > 0 ? OutputRate(input.sampleRate) : 0;
    m_swr.reset();
    m_inRate = 0;
    m_inFormat = -1;
    m_dataSize = 0;
    m_ended = false;
    m_started = true;
    // The sizes are written when the stream ends; until then the header
    // holds zeros there.
    return WriteHeader();
}

HRESULT WaveDest::WriteHeader()
{
    const int rate = m_outRate > 0 ? m_outRate : 44100;
    const int channels = m_outChannels > 0 ? m_outChannels : 2;
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * 2;
    const std::uint64_t riffSize = kHeaderSize - 8 + m_dataSize;
    const bool rf64 = riffSize > m_riffLimit;
    std::array<std::uint8_t, kHeaderSize> header{};
    std::uint8_t* p = header.data();
    std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
    PutU32(p + 4, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(riffSize));
    std::memcpy(p + 8, "WAVE", 4);
    p += 12;
    // Until the file needs them, the 64-bit sizes are a chunk every reader
    // skips.
    std::memcpy(p, rf64 ? "ds64" : "JUNK", 4);
    PutU32(p + 4, kDs64Size);
    if (rf64)
    {
        PutU64(p + 8, riffSize);
        PutU64(p + 16, m_dataSize);
        PutU64(p + 24, m_dataSize / blockAlign);
    }
    p += 8 + kDs64Size;
    std::memcpy(p, "fmt ", 4);
    // An 18-byte format record with two bytes of (empty) extra data: this
    // puts the samples at byte 84.
    PutU32(p + 4, 20);
    PutU16(p + 8, 1); // PCM
    PutU16(p + 10, static_cast<std::uint32_t>(channels));
    PutU32(p + 12, static_cast<std::uint32_t>(rate));
    PutU32(p + 16, static_cast<std::uint32_t>(rate) * blockAlign);
    PutU16(p + 20, blockAlign);
    PutU16(p + 22, 16);
    PutU16(p + 24, 2);
    PutU16(p + 26, 0);
    std::memcpy(p + 28, "data", 4);
    PutU32(p + 32, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(m_dataSize));

    MediaSample sample;
    sample.bytes = header.data();
    sample.size = kHeaderSize;
    sample.offset = 0;
    return PinAt(1).Deliver(sample);
}

HRESULT WaveDest::Configure(const AVFrame* frame)
{
    // The decoder's word at opening is checked when the graph is built;
    // this is for a stream whose format shows or changes only in its frames.
    if (IsUnusualAudioFormat(frame->sample_rate <= 0 ? -1 : frame->sample_rate, frame->ch_layout.nb_channels))
    {
        ff::LogVerbose("audio frame: " + std::to_string(frame->sample_rate) + " Hz, " +
                       std::to_string(frame->ch_layout.nb_channels) + " channels");
        return Context()->Fail(VFW_E_UNSUPPORTED_STREAM, failure::Reason::UnusualAudioFormat);
    }
    ff::ChannelLayout layout(frame->ch_layout);
    if (layout.get().order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&layout.get()))
    {
        const int channels = layout.Channels() > 0 ? layout.Channels() : 2;
        av_channel_layout_uninit(layout.ptr());
        av_channel_layout_default(layout.ptr(), channels);
    }
    if (m_swr && frame->sample_rate == m_inRate && frame->format == m_inFormat &&
        av_channel_layout_compare(&layout.get(), &m_inLayout.get()) == 0)
        return S_OK;

    // The format changed in mid-stream: what the old converter still holds
    // belongs before the new samples.
    if (m_swr)
    {
        const HRESULT hr = Receive(PinAt(0), MediaSample{});
        if (Failed(hr))
            return hr;
    }
    if (m_outRate == 0 && m_dataSize == 0)
        m_outRate = OutputRate(frame->sample_rate);
    if (m_outChannels == 0 && m_dataSize == 0)
        m_outChannels = layout.Channels() >= 2 ? 2 : 1;

    ff::ChannelLayout outLayout;
    av_channel_layout_default(outLayout.ptr(), m_outChannels);
    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, outLayout.ptr(), AV_SAMPLE_FMT_S16, m_outRate, layout.ptr(),
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    ff::SwrPtr swr(raw);
    if (err >= 0)
        err = swr_init(swr.get());
    if (err < 0)
        return Context()->Fail(VFW_E_UNSUPPORTED_STREAM, ReasonFor(err, FfStep::Convert, "swr_init"));
    m_swr = std::move(swr);
    m_inRate = frame->sample_rate;
    m_inFormat = frame->format;
    m_inLayout = layout;
    return S_OK;
}

HRESULT WaveDest::Receive(Pin&, const MediaSample& sample)
{
    // An empty sample drains the converter.
    const AVFrame* frame = sample.frame;
    if (frame)
    {
        const HRESULT hr = Configure(frame);
        if (Failed(hr))
            return hr;
    }
    if (!m_swr)
        return S_OK;
    const int inSamples = frame ? frame->nb_samples : 0;
    const int outSamples = swr_get_out_samples(m_swr.get(), inSamples);
    if (outSamples <= 0)
        return S_OK;
    m_buffer.resize(static_cast<std::size_t>(outSamples) * m_outChannels * 2);
    std::uint8_t* out = m_buffer.data();
    const int converted =
        swr_convert(m_swr.get(), &out, outSamples,
                    frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (converted < 0)
        return Context()->Fail(VFW_E_UNSUPPORTED_STREAM, ReasonFor(converted, FfStep::Convert, "swr_convert"));
    return Write(m_buffer.data(), static_cast<std::size_t>(converted) * m_outChannels * 2);
}

HRESULT WaveDest::Write(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return S_OK;
    MediaSample sample;
    sample.bytes = data;
    sample.size = size;
    sample.offset = kHeaderSize + m_dataSize;
    const HRESULT hr = PinAt(1).Deliver(sample);
    if (Failed(hr))
        return hr;
    m_dataSize += size;
    return S_OK;
}

HRESULT WaveDest::EndOfStream(Pin& input)
{
    HRESULT hr = Receive(input, MediaSample{});
    if (Failed(hr))
        return hr;
    hr = WriteHeader();
    if (Failed(hr))
        return hr;
    m_ended = true;
    return Filter::EndOfStream(input);
}

void WaveDest::Stop()
{
    // A run that ended early still leaves a file whose sizes match what it
    // holds.
    if (m_started && !m_ended)
        WriteHeader();
    m_started = false;
    m_swr.reset();
}
}
