// The temporary WAV file as the encoder reads it: the plain header the decode
// writes, the same with room for 64-bit sizes, and the RF64 form a file past
// 4 GiB takes, damaged ones included.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "convert/decode/WavFile.h"
#include "support/Files.h"
#include "support/Graph.h"

namespace
{
using namespace testsupport;
using failure::Reason;

void Put(std::vector<std::uint8_t>& b, const char* tag)
{
    b.insert(b.end(), tag, tag + 4);
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    Put32(b, static_cast<std::uint32_t>(v));
    Put32(b, static_cast<std::uint32_t>(v >> 32));
}

// The sizes a header states.
struct Sizes
{
    std::uint64_t data = 0;
    // RF64 only: what the 'ds64' chunk says of the data; a 'ds64' chunk of
    // ds64ChunkSize bytes.
    std::uint64_t ds64Data = 0;
    std::uint32_t ds64ChunkSize = 28;
};

enum class Layout
{
    Plain, // 48 bytes, as other programs write a WAV file
    Junk,  // 84 bytes: the room for 'ds64' held by a 'JUNK' chunk
    Rf64,  // 84 bytes: the room taken by 'ds64'
    Rf64WithoutDs64,
    NotWav,
};

// A header of the layout for 16-bit PCM at 22050 Hz in the given channels.
std::vector<std::uint8_t> Header(Layout layout, std::uint16_t channels, const Sizes& sizes)
{
    const bool rf64 = layout == Layout::Rf64 || layout == Layout::Rf64WithoutDs64;
    const bool room = layout != Layout::Plain && layout != Layout::NotWav;
    std::vector<std::uint8_t> b;
    Put(b, layout == Layout::NotWav ? "RIFX" : rf64 ? "RF64" : "RIFF");
    const std::uint64_t riffSize = (room ? 76 : 40) + sizes.data;
    Put32(b, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(riffSize));
    Put(b, "WAVE");
    if (room)
    {
        Put(b, layout == Layout::Rf64 ? "ds64" : "JUNK");
        Put32(b, sizes.ds64ChunkSize);
        Put64(b, rf64 ? riffSize : 0);
        Put64(b, rf64 ? sizes.ds64Data : 0);
        Put64(b, rf64 ? sizes.ds64Data / (2u * channels) : 0);
        Put32(b, 0);
    }
    Put(b, "fmt ");
    Put32(b, 20);
    b.insert(b.end(), {1, 0, static_cast<std::uint8_t>(channels), 0});
    Put32(b, 22050);
    Put32(b, 22050u * 2 * channels);
    b.insert(b.end(), {static_cast<std::uint8_t>(2 * channels), 0, 16, 0, 2, 0, 0, 0});
    Put(b, "data");
    Put32(b, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(sizes.data));
    return b;
}

struct WavCase
{
    const char* name;
    Layout layout;
    std::uint16_t channels;
    Sizes sizes;
    // The sample bytes after the header.
    std::size_t pcmInFile;
    std::optional<Reason> failure;
    // When it opens: where the samples start and how many bytes are read.
    std::size_t pcmOffset = 0;
    std::size_t pcmBytes = 0;
};

std::ostream& operator<<(std::ostream& os, const WavCase& c)
{
    return os << c.name;
}

class WavMappingTable : public testing::TestWithParam<WavCase>
{
};

TEST_P(WavMappingTable, FindsTheSamplesOrFailsCleanly)
{
    const WavCase& c = GetParam();
    const TestFolder dir;
    std::vector<std::uint8_t> bytes = Header(c.layout, c.channels, c.sizes);
    for (std::size_t i = 0; i < c.pcmInFile; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const fs::path file = dir / "in.wav";
    WriteFile(file, bytes);

    CWavMapping wav;
    const std::optional<Reason> failed = wav.Open(file);
    EXPECT_EQ(TextOf(failed), TextOf(c.failure));
    if (c.failure)
    {
        EXPECT_EQ(wav.PcmData(), nullptr);
        EXPECT_EQ(wav.PcmBytes(), 0u);
        return;
    }
    EXPECT_EQ(wav.Channels(), c.channels);
    EXPECT_EQ(wav.SampleRate(), 22050u);
    ASSERT_EQ(wav.PcmBytes(), c.pcmBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(wav.PcmData(), wav.PcmData() + wav.PcmBytes()),
              std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(c.pcmOffset),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(c.pcmOffset + c.pcmBytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WavMappingTable,
    testing::Values(
        // The samples run to the end of a RIFF file, as the decode leaves it;
        // a half sample frame at the end is left out.
        WavCase{"plain", Layout::Plain, 2, {400}, 400, std::nullopt, 48, 400},
        WavCase{"plain_mono_cut_in_a_frame", Layout::Plain, 1, {0}, 401, std::nullopt, 48, 400},
        WavCase{"junk_room", Layout::Junk, 2, {400}, 400, std::nullopt, 84, 400},
        // An RF64 file's data size is the one in 'ds64', not the rest of the
        // file.
        WavCase{"rf64", Layout::Rf64, 2, {0, 400}, 400, std::nullopt, 84, 400},
        WavCase{"rf64_shorter_than_the_file", Layout::Rf64, 2, {0, 200}, 400, std::nullopt, 84, 200},
        // Damaged: sizes past the end, no 'ds64', no data, no WAV at all.
        WavCase{"rf64_data_past_the_end", Layout::Rf64, 2, {0, 402}, 400, Reason::CannotReadDecodedAudio},
        WavCase{"rf64_data_past_4_GiB", Layout::Rf64, 2, {0, 0x1'0000'0000ull}, 400, Reason::CannotReadDecodedAudio},
        WavCase{"ds64_chunk_past_the_end", Layout::Rf64, 2, {0, 400, 0xFFFFFF00u}, 400, Reason::CannotReadDecodedAudio},
        WavCase{"ds64_chunk_too_small", Layout::Rf64, 2, {0, 400, 8}, 400, Reason::CannotReadDecodedAudio},
        WavCase{"rf64_without_ds64", Layout::Rf64WithoutDs64, 2, {0, 400}, 400, Reason::CannotReadDecodedAudio},
        WavCase{"header_only", Layout::Plain, 2, {0}, 0, Reason::NoAudioDecoded},
        WavCase{"rf64_no_samples", Layout::Rf64, 2, {0, 0}, 400, Reason::NoAudioDecoded},
        WavCase{"not_wav", Layout::NotWav, 2, {400}, 400, Reason::UnusableDecodedFormat},
        WavCase{"three_channels", Layout::Plain, 3, {600}, 600, Reason::UnusableDecodedFormat}),
    [](const testing::TestParamInfo<WavCase>& info) { return std::string(info.param.name); });

TEST(WavMapping, CutShortOrEmptyHoldsNoAudio)
{
    const TestFolder dir;
    const std::vector<std::uint8_t> header = Header(Layout::Plain, 2, {400});
    for (std::size_t size : {0, 11, 30, 47})
    {
        SCOPED_TRACE(size);
        WriteFile(dir / "cut.wav", header.data(), size);
        CWavMapping wav;
        EXPECT_EQ(TextOf(wav.Open(dir / "cut.wav")), TextOf(Reason::NoAudioDecoded));
    }
}

// A genuine RF64 file past 4 GiB, made sparse: its samples are found where
// they are and counted in full. Skipped where the file system makes no
// sparse files.
TEST(WavMapping, ReadsAnRf64FilePast4GiB)
{
    const TestFolder dir;
    const fs::path file = dir / "long.wav";
    const std::uint64_t dataSize = 0x1'0000'0000ull + 4096;
    const std::vector<std::uint8_t> header = Header(Layout::Rf64, 2, {0, dataSize});
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::uint8_t first[4] = {0x55, 0x66, 0x77, 0x08}, last[4] = {0x11, 0x22, 0x33, 0x44};
    const bool made = ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
                      ::ftruncate(fd, static_cast<off_t>(header.size() + dataSize)) == 0 &&
                      ::pwrite(fd, first, 4, static_cast<off_t>(header.size())) == 4 &&
                      ::pwrite(fd, last, 4, static_cast<off_t>(header.size() + dataSize - 4)) == 4;
    struct stat info
    {
    };
    const bool sparse = made && ::fstat(fd, &info) == 0 && info.st_blocks * 512 < (1 << 20);
    ::close(fd);
    if (!sparse)
    {
        fs::remove(file);
        GTEST_SKIP() << "no sparse files in " << dir.Root();
    }

    {
        CWavMapping wav;
        ASSERT_EQ(TextOf(wav.Open(file)), TextOf(std::nullopt));
        EXPECT_EQ(wav.PcmBytes(), dataSize);
        EXPECT_EQ(std::memcmp(wav.PcmData(), first, 4), 0);
        EXPECT_EQ(std::memcmp(wav.PcmData() + dataSize - 4, last, 4), 0);
    }
    fs::remove(file);
}
}
