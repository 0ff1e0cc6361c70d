#pragma once

#include <cstdint>
#include <vector>

#include "platform/graph/FFmpeg.h"
#include "platform/graph/Filter.h"

namespace graph
{
// Takes decoded audio on its input pin and delivers the bytes of a WAV file
// on its output pin: an 84-byte header (the channel count at offset 58, the
// sample rate at 60), then signed 16-bit little-endian PCM, channels
// interleaved. The size fields are written when the stream ends (or the run
// stops).
//
// Whatever length the source tells (a header may tell anything), the file
// has room for 64-bit sizes: a 'JUNK' chunk before 'fmt ' that holds the
// room for a 'ds64' chunk. It stays a plain WAV file while it is under 4 GiB
// and becomes an RF64 file (EBU Tech 3306: 'RF64', the 'ds64' chunk with the
// 64-bit sizes, 0xFFFFFFFF in the 32-bit ones) when it grows past.
//
// What it writes is always something an MP3 encoder can take: more than two
// channels are mixed down to stereo, and a sample rate that MP3 cannot carry
// is resampled to one it can.
class WaveDest : public Filter
{
public:
    // The header with room for the 'ds64' chunk.
    static constexpr std::uint32_t kHeaderSize = 84;
    // The largest RIFF size a 32-bit field holds.
    static constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFull;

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
    // The bytes of the file the input's known duration makes, header
    // included (once connected); 0 when the duration is unknown.
    std::uint64_t ExpectedFileSize() const;
    // The input's duration in seconds as the source tells it (once
    // connected); 0 when it is unknown.
    double DeclaredDuration() const;
    // Lowers the largest RIFF size a 32-bit field holds, so that the RF64
    // form can be seen without writing gigabytes. Set it before the run.
    void SetRiffSizeLimitForTesting(std::uint64_t bytes) { m_riffLimit = bytes; }

private:
    HRESULT Configure(const AVFrame* frame);
    HRESULT Write(const std::uint8_t* data, std::size_t size);
    HRESULT WriteHeader();

    std::uint64_t m_riffLimit = kMaxRiffSize;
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
