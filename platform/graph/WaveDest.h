#pragma once

#include <cstdint>
#include <vector>

#include "platform/graph/FFmpeg.h"
#include "platform/graph/Filter.h"

namespace graph
{
// Takes decoded audio on its input pin and delivers the bytes of a WAV file
// on its output pin: a 48-byte header (channel count at offset 22, sample
// rate at 24), then signed 16-bit little-endian PCM, channels interleaved.
// The size fields are written when the stream ends (or the run stops).
//
// What it writes is always something an MP3 encoder can take: more than two
// channels are mixed down to stereo, and a sample rate that MP3 cannot carry
// is resampled to one it can.
class WaveDest : public Filter
{
public:
    static constexpr std::uint32_t kHeaderSize = 48;
    // The most sample data a WAV header can describe.
    static constexpr std::uint64_t kMaxDataSize = 0xFFFFFFFFull - (kHeaderSize - 8);

    WaveDest();

    std::string KindName() const override { return "Wave Dest"; }
    std::vector<MediaType> OfferedTypes(const Pin& output) const override;
    HRESULT CheckMediaType(const Pin& input, const MediaType& type) const override;
    HRESULT Start(RunContext& ctx) override;
    HRESULT Receive(Pin& input, const MediaSample& sample) override;
    HRESULT EndOfStream(Pin& input) override;
    void Stop() override;

    // The rate written for a source rate: the rate itself when MP3 carries
    // it, else the nearest one above it, and 44100 or 48000 for rates above
    // 48 kHz.
    static int OutputRate(int sourceRate);
    // Lowers the size limit, so the refusal to grow past it can be seen
    // without writing gigabytes.
    void SetDataLimitForTesting(std::uint64_t bytes) { m_dataLimit = bytes; }

private:
    HRESULT Configure(const AVFrame* frame);
    HRESULT Write(const std::uint8_t* data, std::size_t size);
    HRESULT WriteHeader();

    std::uint64_t m_dataLimit = kMaxDataSize;
    int m_outRate = 0;
    int m_outChannels = 0;
    ff::SwrPtr m_swr;
    // The input format m_swr was made for.
    int m_inRate = 0;
    int m_inFormat = -1;
    ff::ChannelLayout m_inLayout;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_dataSize = 0;
    bool m_started = false;
    bool m_ended = false;
};
}
