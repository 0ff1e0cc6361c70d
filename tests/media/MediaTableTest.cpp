// Media files of every kind the converter meets, each decoded through the
// converter's graph into a WAV file and checked against what FFmpeg itself
// makes of the same file.

#include "convert/encode/Mp3Check.h"
#include "convert/encode/Mp3Encoder.h"
#include "convert/decode/WavFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/Graph.h"

namespace
{
using namespace testsupport;

struct MediaCase
{
    const char* name;
    const char* file; // fixture name (its extension is what the user sees)
    // Makes the fixture at the path; false when ffmpeg failed.
    std::function<bool(const fs::path&)> make;
    // Expected outcome: a failure reason, or the WAV's format.
    const char* failure = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    // Output options that make FFmpeg's reference match our conversion;
    // empty when no conversion happens. maxDiff: how far a sample may be off.
    std::vector<std::string> reference = {};
    int maxDiff = 0;
    // The least audio the WAV must hold, in seconds.
    double minSeconds = 0.9;
};

std::function<bool(const fs::path&)> Encode(std::vector<std::string> args)
{
    return [args](const fs::path& out) { return MakeMedia(out, args); };
}

std::vector<std::string> Audio(const char* codec, int channels, std::vector<std::string> more = {})
{
    auto args = std::vector<std::string>{"-ac", std::to_string(channels), "-c:a", codec};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A WMA file of 1.5 seconds.
std::function<bool(const fs::path&)> Wma(int channels, int rate)
{
    return [=](const fs::path& out) { return MakeWma(out, 1.5, channels, rate); };
}

// A WMA file of 3 seconds, then cut: keep the first `keep` of it, or drop the
// first `drop` bytes.
std::function<bool(const fs::path&)> CutWma(double keep, std::size_t drop)
{
    return [keep, drop](const fs::path& out) {
        const fs::path whole = out.string() + ".whole.wma";
        if (!MakeWma(whole, 3, 2))
            return false;
        const auto bytes = ReadFile(whole);
        const std::size_t end = static_cast<std::size_t>(bytes.size() * keep);
        WriteFile(out, bytes.data() + drop, end - drop);
        return true;
    };
}

std::function<bool(const fs::path&)> Text(const char* text)
{
    return [text](const fs::path& out) {
        WriteFile(out, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
        return true;
    };
}

const std::vector<MediaCase>& Cases()
{
    static const std::vector<MediaCase> cases = {
        {"WmaV1Mono22k", "a.wma", Encode(Join({Tone(22050, 1.5), Audio("wmav1", 1)})), nullptr, 1, 22050},
        {"WmaV1Stereo44k", "a.wma", Encode(Join({Tone(44100, 1.5), Audio("wmav1", 2)})), nullptr, 2, 44100},
        {"WmaV1Stereo48k", "a.wma", Encode(Join({Tone(48000, 1.5), Audio("wmav1", 2)})), nullptr, 2, 48000},
        {"WmaV2Mono22k", "a.wma", Wma(1, 22050), nullptr, 1, 22050},
        {"WmaV2Mono48k", "a.wma", Wma(1, 48000), nullptr, 1, 48000},
        {"WmaV2Stereo22k", "a.wma", Wma(2, 22050), nullptr, 2, 22050},
        {"WmaV2Stereo44k", "a.wma", Wma(2, 44100), nullptr, 2, 44100},
        {"WmaV2Stereo48k", "a.wma", Wma(2, 48000), nullptr, 2, 48000},
        {"WmvWithAudio", "v.wmv", [](const fs::path& out) { return MakeWmv(out, 1.5); }, nullptr, 2, 44100},
        {"WmvWithoutAudio", "v.wmv", Encode(Join({Picture(1.5), {"-c:v", "wmv2"}})), "no audio stream"},
        {"AsfWithoutAudio", "v.asf", Encode(Join({Picture(1.5), {"-c:v", "wmv1", "-f", "asf"}})), "no audio stream"},
        {"Mp3Cbr", "a.mp3", Encode(Join({Tone(44100, 1.5), Audio("libmp3lame", 2, {"-b:a", "128k"})})), nullptr, 2,
         44100},
        {"Mp3Vbr", "a.mp3", Encode(Join({Tone(44100, 1.5), Audio("libmp3lame", 2, {"-q:a", "4"})})), nullptr, 2, 44100},
        {"Mp3Mono", "a.mp3", Encode(Join({Tone(22050, 1.5), Audio("libmp3lame", 1, {"-b:a", "48k"})})), nullptr, 1,
         22050},
        // The first audio stream is the one decoded.
        {"AsfTwoAudioStreams", "two.asf",
         Encode(Join({Tone(44100, 1.5, 440),
                      Tone(22050, 1.5, 880),
                      {"-map", "0:a", "-map", "1:a", "-c:a", "wmav2", "-ac", "2", "-f", "asf"}})),
         nullptr, 2, 44100},
        {"Surround51DownMixed",
         "s.mka",
         Encode(Join({Tone(48000, 1.5),
                      {"-af", "pan=5.1|FL=c0|FR=0.5*c0|FC=0.7*c0|LFE=0.2*c0|BL=0.3*c0|BR=0.1*c0", "-c:a", "flac"}})),
         nullptr,
         2,
         48000,
         {"-ac", "2"},
         1},
        {"Rate96kResampled",
         "h.flac",
         Encode(Join({Tone(96000, 1.5), {"-ac", "2", "-c:a", "flac"}})),
         nullptr,
         2,
         48000,
         {"-ar", "48000"},
         1},
        {"Rate88kResampledTo44k",
         "h.flac",
         Encode(Join({Tone(88200, 1.5), {"-ac", "1", "-c:a", "flac"}})),
         nullptr,
         1,
         44100,
         {"-ar", "44100"},
         1},
        {"TextNamedWma", "notes.wma", Text("These are my notes, not music.\nSecond line.\n"), "not a media file"},
        // A download cut off at 60 %: the audio before the cut is kept.
        {"TruncatedWma", "cut.wma", CutWma(0.6, 0), nullptr, 2, 44100, {}, 0, 1.2},
        {"WmaHeaderCutOff", "headless.wma", CutWma(1.0, 1500), "not a media file"},
        {"EmptyFile", "empty.wma", Text(""), "empty file"},
        {"MissingFile", "missing.wma", [](const fs::path&) { return true; }, "file not found"},
    };
    return cases;
}

class MediaTable : public testing::TestWithParam<MediaCase>
{
};

TEST_P(MediaTable, DecodesAsExpected)
{
    const MediaCase& c = GetParam();
    const TestFolder dir;
    const fs::path source = dir / c.file;
    const fs::path wav = dir / "out.tmp";
    ASSERT_TRUE(c.make(source)) << "could not make the fixture";

    graph::RefPtr<graph::FilterGraph> graph = graph::FilterGraph::Create();
    const DecodeResult result = Decode(graph.get(), source, wav);

    if (c.failure)
    {
        EXPECT_TRUE(graph::Failed(result.built)) << "a build that cannot decode must say so";
        EXPECT_EQ(TextOf(result.reason), c.failure);
        return;
    }
    ASSERT_TRUE(graph::Succeeded(result.built)) << TextOf(result.reason);
    ASSERT_EQ(result.event, graph::EC_COMPLETE) << TextOf(result.reason);

    const Wav out = ReadWav(wav);
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.dataSize, out.fileSize - 84);
    EXPECT_EQ(out.riffSize, out.fileSize - 8);
    EXPECT_GE(out.pcm.size(), static_cast<std::size_t>(c.minSeconds * c.rate * c.channels));

    const std::vector<std::int16_t> reference = ReferencePcm(source, c.reference);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(out.pcm.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(out.pcm[i] - reference[i]));
    EXPECT_LE(worst, c.maxDiff);

    // What the real encoder makes of it checks out, whether one thread or
    // several encoded it.
    CWavMapping mapped;
    ASSERT_FALSE(mapped.Open(wav));
    for (int threads : {1, 2})
    {
        SCOPED_TRACE(threads);
        const fs::path mp3 = dir / ("out" + std::to_string(threads) + ".mp3");
        Mp3EncoderParams params;
        params.m_dwSampleRate = mapped.SampleRate();
        params.m_dwBitrate = 128;
        params.m_nChannels = mapped.Channels();
        params.m_nThreads = threads;
        CMp3Encoder encoder(mp3, params);
        ASSERT_TRUE(encoder.Encode(mapped.PcmData(), mapped.PcmBytes()));
        const std::atomic<bool> cancel{false};
        const std::uint64_t frames = mapped.PcmBytes() / (2 * std::size_t{mapped.Channels()});
        EXPECT_EQ(CheckMp3Length(mp3, frames, mapped.SampleRate(), cancel), std::nullopt);
        // One sample more or less does not; when the encoder resampled (22
        // kHz at 128 kbit/s becomes 44.1 kHz), more than an MPEG frame.
        const auto decoded = DecodeMp3Length(mp3, cancel);
        ASSERT_TRUE(decoded);
        const std::uint64_t off = decoded->sampleRate == mapped.SampleRate() ? 1 : decoded->framesPerMpegFrame + 1;
        EXPECT_TRUE(CheckMp3Length(mp3, frames + off, mapped.SampleRate(), cancel));
        EXPECT_TRUE(CheckMp3Length(mp3, frames - off, mapped.SampleRate(), cancel));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MediaTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MediaCase>& info) { return info.param.name; });
}
