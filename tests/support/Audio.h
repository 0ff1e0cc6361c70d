#pragma once

// Test helpers for audio: making PCM signals, decoding MP3 files again with
// the FFmpeg command-line tools, reading MPEG frame headers.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testaudio
{
inline std::filesystem::path TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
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

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; returns its exit status and what it wrote to stderr.
inline int Run(const std::string& command, std::string* errors = nullptr)
{
    static int serial = 0;
    auto errFile = TempDir() / ("stderr." + std::to_string(++serial) + ".txt");
    int rc = std::system((command + " 2>" + Quote(errFile.string())).c_str());
    if (errors)
    {
        auto bytes = ReadFile(errFile);
        errors->assign(bytes.begin(), bytes.end());
    }
    std::filesystem::remove(errFile);
    return rc;
}

struct Decoded
{
    std::vector<std::int16_t> pcm;
    int channels = 0;
    std::string errors; // what the decoder complained about, empty when clean
};

// Decodes with FFmpeg (gapless trimming from the Info tag applied, as players
// do) to interleaved 16-bit PCM at the file's own rate and channel count.
inline Decoded Decode(const std::filesystem::path& mp3, int channels)
{
    Decoded d;
    d.channels = channels;
    auto raw = mp3.string() + ".raw";
    Run(std::string(FFMPEG_EXECUTABLE) + " -nostdin -v error -y -i " + Quote(mp3.string()) +
            " -f s16le -acodec pcm_s16le " + Quote(raw),
        &d.errors);
    auto bytes = ReadFile(raw);
    d.pcm.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < d.pcm.size(); ++i)
        d.pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    std::filesystem::remove(raw);
    return d;
}

// ffprobe's view of the first audio stream: codec_name, sample_rate,
// channels, bit_rate ...
inline std::map<std::string, std::string> Probe(const std::filesystem::path& file)
{
    auto out = file.string() + ".probe";
    Run(std::string(FFPROBE_EXECUTABLE) + " -v error -select_streams a:0 -show_streams -of default=nw=1 " +
        Quote(file.string()) + " >" + Quote(out));
    std::map<std::string, std::string> values;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    std::filesystem::remove(out);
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
    h.length = static_cast<std::size_t>((h.version == 1 ? 144 : 72) * h.bitrateKbps * 1000 / h.sampleRate +
                                        ((p[2] >> 1) & 1));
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
}
