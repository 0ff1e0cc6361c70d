#pragma once

// Media for tests: fixtures made by the ffmpeg command or computed as PCM,
// and what becomes of them read back: FFmpeg's own decode as the reference,
// our WAV files, MP3 files decoded and probed, their MPEG frame headers.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Programs.h"

namespace testsupport
{
// A number as ffmpeg reads it, with a point whatever the locale (a test in
// German has a comma for std::to_string).
inline std::string Seconds(double seconds)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

// "lavfi" sources for fixtures.
inline std::vector<std::string> Tone(int rate, double seconds, int frequency = 440)
{
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                ":duration=" + Seconds(seconds)};
}
inline std::vector<std::string> Picture(double seconds)
{
    return {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=" + Seconds(seconds)};
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Makes the file with ffmpeg from the given inputs and options; false when
// ffmpeg failed.
inline bool MakeMedia(const fs::path& file, std::vector<std::string> args)
{
    args.push_back(file.string());
    return Ffmpeg(std::move(args));
}

// A WMA (WMA 2) file of a sine tone.
inline bool MakeWma(const fs::path& file, double seconds = 1.0, int channels = 2, int rate = 44100, int frequency = 440)
{
    return MakeMedia(file, Join({Tone(rate, seconds, frequency), {"-ac", std::to_string(channels), "-c:a", "wmav2"}}));
}

// A WMV file: a test picture with a stereo sine tone (WMV 2 and WMA 2).
inline bool MakeWmv(const fs::path& file, double seconds = 1.0, int frequency = 440)
{
    return MakeMedia(file, Join({Picture(seconds),
                                 Tone(44100, seconds, frequency),
                                 {"-ac", "2", "-c:v", "wmv2", "-c:a", "wmav2", "-shortest"}}));
}

// A stereo MP3 file of a sine tone, made by FFmpeg's encoder.
inline bool MakeMp3(const fs::path& file, double seconds = 1.0, int kbps = 160, int frequency = 330)
{
    return MakeMedia(file, Join({Tone(44100, seconds, frequency),
                                 {"-ac", "2", "-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k"}}));
}

inline std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::vector<std::int16_t> ToSamples(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return samples;
}

// A tone of toneHz, and for its last markerMs a marker tone of markerHz.
// Channel c is scaled by 1/(c+1) so the channels differ.
inline std::vector<std::int16_t> MakeSignal(int rate, int channels, double seconds, double toneHz = 440.0,
                                            double markerHz = 5000.0, int markerMs = 20)
{
    const auto frames = static_cast<std::size_t>(std::lround(rate * seconds));
    const auto markerFrames = static_cast<std::size_t>(rate * markerMs / 1000);
    std::vector<std::int16_t> pcm(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double hz = i >= frames - markerFrames ? markerHz : toneHz;
        const double v = 12000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<std::int16_t>(v / (c + 1));
    }
    return pcm;
}

struct Decoded
{
    std::vector<std::int16_t> pcm;
    int channels = 0;
    std::string errors; // what the decoder complained about, empty when clean
};

// Decodes with FFmpeg (gapless trimming from the Info tag applied, as players
// do) to interleaved 16-bit PCM at the file's own rate and channel count.
inline Decoded DecodeMp3(const fs::path& mp3, int channels)
{
    Decoded d;
    d.channels = channels;
    const fs::path raw = mp3.string() + ".raw";
    d.errors = RunProgram(FFMPEG_EXECUTABLE, {"-nostdin", "-v", "error", "-y", "-i", mp3.string(), "-f", "s16le",
                                              "-acodec", "pcm_s16le", raw.string()})
                   .err;
    const auto bytes = ReadFile(raw);
    d.pcm = ToSamples(bytes.data(), bytes.size());
    fs::remove(raw);
    return d;
}

// ffprobe's view of the first audio stream: codec_name, sample_rate,
// channels, bit_rate ...
inline std::map<std::string, std::string> Probe(const fs::path& file)
{
    const Outcome probe = RunProgram(FFPROBE_EXECUTABLE, {"-v", "error", "-select_streams", "a:0", "-show_streams",
                                                          "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> values;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Power of one frequency in frames [start, start+count) of channel 0.
inline double TonePower(const std::vector<std::int16_t>& pcm, int channels, std::size_t start, std::size_t count,
                        int rate, double hz)
{
    const double w = 2.0 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = start; i < start + count; ++i)
    {
        const double s0 = pcm[i * channels] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / (static_cast<double>(count) * count);
}

struct FrameHeader
{
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int layer = 0;
    int bitrateKbps = 0;
    int sampleRate = 0;
    int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool crc = false;
    std::size_t length = 0;
};

inline bool ParseHeader(const std::uint8_t* p, FrameHeader& h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int v = (p[1] >> 3) & 3;
    const int l = (p[1] >> 1) & 3;
    const int b = p[2] >> 4;
    const int r = (p[2] >> 2) & 3;
    if (v == 1 || l == 0 || b == 0 || b == 15 || r == 3)
        return false;
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    h.version = v == 3 ? 1 : v == 2 ? 2 : 25;
    h.layer = 4 - l;
    h.bitrateKbps = h.version == 1 ? kbps1[b] : kbps2[b];
    h.sampleRate = rates[h.version == 1 ? 0 : h.version == 2 ? 1 : 2][r];
    h.mode = p[3] >> 6;
    h.crc = (p[1] & 1) == 0;
    h.length =
        static_cast<std::size_t>((h.version == 1 ? 144 : 72) * h.bitrateKbps * 1000 / h.sampleRate + ((p[2] >> 1) & 1));
    return true;
}

// Every frame of an MP3 file that holds nothing but frames.
inline std::vector<FrameHeader> Frames(const std::vector<std::uint8_t>& file)
{
    std::vector<FrameHeader> frames;
    std::size_t at = 0;
    FrameHeader h;
    while (at + 4 <= file.size() && ParseHeader(&file[at], h) && h.length > 0)
    {
        frames.push_back(h);
        at += h.length;
    }
    return frames;
}

// Where a text occurs in the first frame, or npos.
inline std::size_t FindInFirstFrame(const std::vector<std::uint8_t>& file, const std::string& text)
{
    FrameHeader h;
    if (file.size() < 4 || !ParseHeader(file.data(), h))
        return std::string::npos;
    std::string first(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(h.length, file.size())));
    return first.find(text);
}

// FFmpeg's own decode of the file's first audio stream as 16-bit PCM, with
// extra output options (such as "-ac", "2").
inline std::vector<std::int16_t> ReferencePcm(const fs::path& source, const std::vector<std::string>& extra = {})
{
    const fs::path raw = source.string() + ".ref.raw";
    std::vector<std::string> args = {"-i", source.string(), "-map", "0:a:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "s16le", "-c:a", "pcm_s16le", raw.string()});
    if (!Ffmpeg(args))
        return {};
    const auto bytes = ReadFile(raw);
    return ToSamples(bytes.data(), bytes.size());
}

// Our WAV file as the encode stage reads it.
struct Wav
{
    bool valid = false;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t fileSize = 0;
    std::vector<std::int16_t> pcm;
};

inline Wav ReadWav(const fs::path& path)
{
    Wav wav;
    const auto b = ReadFile(path);
    wav.fileSize = b.size();
    // The room for 64-bit sizes ('JUNK', 36 bytes), 'fmt ' (28), 'data' (8).
    if (b.size() < 84 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0 ||
        std::memcmp(&b[12], "JUNK", 4) != 0 || std::memcmp(&b[76], "data", 4) != 0)
        return wav;
    wav.valid = true;
    wav.channels = b[58] | (b[59] << 8);
    wav.rate = U32(b, 60);
    wav.riffSize = U32(b, 4);
    wav.dataSize = U32(b, 80);
    wav.pcm = ToSamples(b.data() + 84, b.size() - 84);
    return wav;
}

// The bitrate of the file's first MPEG frame in kbit/s, after an ID3v2 tag
// (every output of ours has one); 0 when it has none.
inline int FirstFrameBitrate(const fs::path& file)
{
    auto bytes = ReadFile(file);
    if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
    {
        const std::size_t tag = 10 + (std::size_t{bytes[6]} << 21 | std::size_t{bytes[7]} << 14 |
                                      std::size_t{bytes[8]} << 7 | bytes[9]);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(tag, bytes.size())));
    }
    const auto frames = Frames(bytes);
    return frames.empty() ? 0 : frames.front().bitrateKbps;
}
}
