// The check's decode of a long MP3 file is cut into parts that threads
// decode side by side; each part reads the frames before its own to give its
// decoder the state one decoder of the whole file would have. Whatever the
// cut, the parts together must count what one decode of the whole counts:
// with the bit reservoir and without, MPEG-2's shorter frames, a large
// picture in front of the audio (cuts that fall inside the tag), and damaged
// or truncated files.

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "convert/encode/Mp3Check.h"
#include "support/Media.h"

namespace
{
namespace fs = std::filesystem;
using testsupport::Join;
using testsupport::MakeMedia;
using testsupport::Tone;

// Overwrites bytes of the file from `at` (a share of its size) on with
// noise, or cuts it there when `count` is 0.
void Damage(const fs::path& file, double at, std::size_t count)
{
    const auto size = fs::file_size(file);
    const auto offset = static_cast<std::uintmax_t>(static_cast<double>(size) * at) + 17;
    if (count == 0)
    {
        fs::resize_file(file, offset);
        return;
    }
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i)
    {
        noise = noise * 1103515245 + 12345;
        out.put(static_cast<char>(noise >> 24));
    }
}
}

TEST(Mp3Check, PartsCountWhatOneDecodeOfTheWholeCounts)
{
    testsupport::TestFolder folder;
    const fs::path cover = folder / "cover.png";
    // Noise does not compress: a picture of about a megabyte.
    ASSERT_TRUE(MakeMedia(
        cover, {"-f", "lavfi", "-i", "nullsrc=s=600x600,geq=random(1)*255:random(2)*255:128", "-frames:v", "1"}));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::uint64_t frames; // 0: unknown (damaged)
        double damageAt = 0;
        std::size_t damageBytes = 0;
    };
    const auto stereo = [](double seconds) { return Join({Tone(44100, seconds), {"-ac", "2"}}); };
    const std::vector<Case> cases = {
        {"cbr-no-reservoir", Join({stereo(60), {"-c:a", "libmp3lame", "-b:a", "128k", "-reservoir", "0"}}), 60 * 44100},
        {"vbr-reservoir", Join({stereo(60), {"-c:a", "libmp3lame", "-q:a", "2"}}), 60 * 44100},
        {"mpeg2-mono-32k", Join({Tone(22050, 120), {"-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k"}}), 120 * 22050},
        {"cover-in-front",
         Join({stereo(30),
               {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "128k", "-c:v",
                "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3"}}),
         30 * 44100},
        {"damaged-middle", Join({stereo(60), {"-c:a", "libmp3lame", "-b:a", "128k"}}), 0, 0.55, 3000},
        {"cut-short", Join({stereo(60), {"-c:a", "libmp3lame", "-q:a", "2"}}), 0, 0.7, 0},
    };
    const std::atomic<bool> cancel{false};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path mp3 = folder / (std::string(c.name) + ".mp3");
        ASSERT_TRUE(MakeMedia(mp3, c.args));
        if (c.damageAt > 0)
            Damage(mp3, c.damageAt, c.damageBytes);
        const auto whole = DecodeMp3Length(mp3, cancel, 1);
        if (c.frames != 0)
        {
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->frames, c.frames);
        }
        for (unsigned parts : {2u, 3u, 4u, 7u})
        {
            SCOPED_TRACE(parts);
            const auto cut = DecodeMp3Length(mp3, cancel, parts);
            ASSERT_EQ(cut.has_value(), whole.has_value());
            if (!whole)
                continue;
            EXPECT_EQ(cut->frames, whole->frames);
            EXPECT_EQ(cut->sampleRate, whole->sampleRate);
            EXPECT_EQ(cut->framesPerMpegFrame, whole->framesPerMpegFrame);
        }
    }
}

TEST(Mp3Check, CancelStopsEveryPart)
{
    testsupport::TestFolder folder;
    const fs::path mp3 = folder / "a.mp3";
    ASSERT_TRUE(testsupport::MakeMp3(mp3, 30));
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(DecodeMp3Length(mp3, cancel, 3), std::nullopt);
    EXPECT_EQ(CheckMp3Length(mp3, 30 * 44100, 44100, cancel), std::nullopt);
}
