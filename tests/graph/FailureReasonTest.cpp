// What a user is told when a file cannot be decoded: FFmpeg's codes become a
// few reasons in plain words, FFmpeg's own text never reaches them, FFmpeg
// prints nothing unless asked, and headers that claim absurd formats fail at
// once instead of filling the disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include "platform/graph/FFmpeg.h"
#include "support/Graph.h"

namespace
{
using namespace testsupport;
using namespace graph;

void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    PutU16(b, at, v & 0xFFFF);
    PutU16(b, at + 2, v >> 16);
}

// A WAV file written byte by byte: a 44-byte header that says what the test
// wants, then `dataBytes` bytes of a quiet ramp. `declared` is the data size
// the header claims (the real size when 0).
fs::path CraftWav(const fs::path& path, std::uint16_t formatTag, std::uint16_t channels, std::uint32_t rate,
                  std::size_t dataBytes, std::uint32_t declared = 0)
{
    std::vector<std::uint8_t> b(44 + dataBytes);
    std::memcpy(&b[0], "RIFF", 4);
    PutU32(b, 4, static_cast<std::uint32_t>(36 + (declared ? declared : dataBytes)));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    PutU32(b, 16, 16);
    PutU16(b, 20, formatTag);
    PutU16(b, 22, channels);
    PutU32(b, 24, rate);
    const std::uint32_t blockAlign = channels * 2u;
    PutU32(b, 28, static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * blockAlign));
    PutU16(b, 32, blockAlign);
    PutU16(b, 34, 16);
    std::memcpy(&b[36], "data", 4);
    PutU32(b, 40, static_cast<std::uint32_t>(declared ? declared : dataBytes));
    for (std::size_t i = 44; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 64);
    WriteFile(path, b.data(), b.size());
    return path;
}

// Offset of the first ASF data packet (after the Data Object's 50-byte
// header), or 0 when the file has none.
std::size_t AsfPacketsStart(const std::vector<std::uint8_t>& b)
{
    static const std::uint8_t dataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const auto at = std::search(b.begin(), b.end(), std::begin(dataObject), std::end(dataObject));
    return at == b.end() ? 0 : static_cast<std::size_t>(at - b.begin()) + 50;
}

class FailureReasonTest : public testing::Test
{
protected:
    void SetUp() override { dir = TestFolder(testing::UnitTest::GetInstance()->current_test_info()->name()).Root(); }

    fs::path Make(const std::string& name, const std::vector<std::string>& args)
    {
        const fs::path path = dir / name;
        auto all = args;
        all.push_back(path.string());
        EXPECT_TRUE(Ffmpeg(all)) << name;
        return path;
    }

    // A file made from a good one by `change`.
    fs::path Changed(const std::string& name, const fs::path& from,
                     const std::function<void(std::vector<std::uint8_t>&)>& change)
    {
        auto bytes = ReadFile(from);
        change(bytes);
        const fs::path path = dir / name;
        WriteFile(path, bytes.data(), bytes.size());
        return path;
    }

    fs::path dir;
};

// The one text a failed decode gives, whether the build or the run found it.
std::string ReasonOf(const DecodeResult& result)
{
    if (Failed(result.built) || result.event == EC_ERRORABORT)
        return TextOf(result.reason);
    return "(no failure: event " + std::to_string(result.event) + ")";
}

// Captures what is written to standard error (FFmpeg's log and ours) while
// `act` runs.
std::string StderrOf(const std::function<void()>& act)
{
    std::fflush(stderr);
    const fs::path folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string pattern = (folder / "stderr-XXXXXX").string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return "(cannot capture)";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    act();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    const auto bytes = ReadFile(path.data());
    fs::remove(path.data());
    return {bytes.begin(), bytes.end()};
}
}

TEST_F(FailureReasonTest, EachBrokenFileGetsItsReasonInPlainWords)
{
    const fs::path wma = Make("good.wma", Join({Tone(44100, 2), {"-ac", "2", "-c:a", "wmav2"}}));
    const fs::path mp3 = Make("good.mp3", Join({Tone(44100, 2), {"-c:a", "libmp3lame"}}));
    const std::size_t packets = AsfPacketsStart(ReadFile(wma));
    ASSERT_GT(packets, 0u);

    const struct
    {
        const char* what;
        std::function<fs::path()> make;
        const char* reason;
    } cases[] = {
        {"a text file",
         [&] {
             std::ofstream(dir / "notes.txt") << "Shopping list: milk, bread, a new pair of headphones.\n";
             return dir / "notes.txt";
         },
         "not a media file"},
        // FFmpeg's text for this one is "Invalid argument".
        {"an MP3 scrambled after its first bytes",
         [&] {
             return Changed("scrambled.mp3", mp3, [](auto& b) {
                 for (std::size_t i = 200; i < b.size(); ++i)
                     b[i] ^= 0x5A;
             });
         },
         "not a media file"},
        {"a WMA cut inside its header", [&] { return Changed("cut.wma", wma, [](auto& b) { b.resize(300); }); },
         "not a media file"},
        {"a WMA cut where its audio begins",
         [&] { return Changed("header-only.wma", wma, [&](auto& b) { b.resize(packets); }); }, "file ends too early"},
        {"a WAV header that promises a second of sound and holds none",
         [&] { return CraftWav(dir / "promise.wav", 1, 2, 44100, 0, 176400); }, "file ends too early"},
        {"a WMA whose every packet is damaged",
         [&] {
             return Changed("damaged.wma", wma, [&](auto& b) {
                 for (std::size_t i = packets; i < b.size(); ++i)
                     b[i] ^= 0x5A;
             });
         },
         "damaged file"},
        {"a video without sound", [&] { return Make("silent-film.mkv", Picture(1)); }, "no audio stream"},
        {"a WAV in a format nobody decodes", [&] { return CraftWav(dir / "strange.wav", 0x7A7A, 2, 44100, 4096); },
         "unsupported audio format"},
        {"an empty file",
         [&] {
             std::ofstream(dir / "empty.wma");
             return dir / "empty.wma";
         },
         "empty file"},
        {"a file that is not there", [&] { return dir / "gone.wma"; }, "file not found"},
        {"a folder",
         [&] {
             fs::create_directories(dir / "folder.wma");
             return dir / "folder.wma";
         },
         "it is a folder, not a file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path source = c.make();
        const fs::path wav = dir / (source.filename().string() + ".tmp");
        RefPtr<FilterGraph> g = FilterGraph::Create();
        const DecodeResult result = Decode(g.get(), source, wav);
        EXPECT_EQ(ReasonOf(result), c.reason);
    }
}

TEST_F(FailureReasonTest, UnusualRatesAndChannelCountsFailAtOnceWithASmallTemporaryFile)
{
    const struct
    {
        const char* what;
        std::uint16_t channels;
        std::uint32_t rate;
    } cases[] = {
        {"1 Hz", 1, 1},
        {"999 Hz", 1, 999},
        {"1,000,000,007 Hz", 2, 1000000007},
        {"768,001 Hz", 2, 768001},
        {"65 channels", 65, 44100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // 300 KB of samples: at 1 Hz, resampled to 8 kHz, they would make a
        // WAV of gigabytes.
        const fs::path source = CraftWav(dir / "claims.wav", 1, c.channels, c.rate, 300 * 1024);
        const fs::path wav = dir / "claims.tmp";
        fs::remove(wav);
        RefPtr<FilterGraph> g = FilterGraph::Create();
        // Should the check ever go, the file system stops the WAV at 1 MiB
        // rather than let the test fill the disk.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const DecodeResult result = Decode(g.get(), source, wav);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(ReasonOf(result), "unusual audio format");
        EXPECT_TRUE(Failed(result.built)) << "found only while decoding";
        std::error_code ec;
        const auto size = fs::exists(wav) ? fs::file_size(wav, ec) : 0;
        EXPECT_LE(size, 48u);
    }

    // The edges themselves are sound.
    for (const std::uint32_t rate : {1000u, 768000u})
    {
        SCOPED_TRACE(rate);
        const fs::path source = CraftWav(dir / "edge.wav", 1, 2, rate, 4000);
        const fs::path wav = dir / "edge.tmp";
        fs::remove(wav);
        RefPtr<FilterGraph> g = FilterGraph::Create();
        const DecodeResult result = Decode(g.get(), source, wav);
        EXPECT_EQ(result.built, S_OK) << TextOf(result.reason);
        EXPECT_EQ(result.event, EC_COMPLETE) << TextOf(result.reason);
    }
}

TEST_F(FailureReasonTest, FFmpegPrintsNothingUnlessVerbose)
{
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "not media\n";
    const fs::path wma = Make("good.wma", Join({Tone(44100, 1), {"-ac", "2", "-c:a", "wmav2"}}));
    const fs::path damaged = Changed("damaged.wma", wma, [](auto& b) {
        for (std::size_t i = AsfPacketsStart(b); i < b.size(); ++i)
            b[i] ^= 0x5A;
    });
    const auto decodeBoth = [&] {
        for (const fs::path& source : {text, damaged})
        {
            RefPtr<FilterGraph> g = FilterGraph::Create();
            const fs::path wav = dir / (source.filename().string() + ".tmp");
            fs::remove(wav);
            Decode(g.get(), source, wav);
        }
    };

    EXPECT_EQ(StderrOf(decodeBoth), "");

    ff::SetVerboseLog(true);
    const std::string verbose = StderrOf(decodeBoth);
    ff::SetVerboseLog(false);
    // FFmpeg's own lines, and its raw text next to the reason it became.
    EXPECT_NE(verbose.find("[asf @"), std::string::npos) << verbose;
    EXPECT_NE(
        verbose.find("kestrune: avformat_open_input " + text.string() + ": Invalid data found when processing input"),
        std::string::npos)
        << verbose;
    EXPECT_NE(verbose.find("-> not a media file"), std::string::npos) << verbose;

    EXPECT_EQ(StderrOf(decodeBoth), "") << "verbose stays off once turned off";
}
