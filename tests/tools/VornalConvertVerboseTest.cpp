// What vornal-convert prints of the decoder library: nothing by default, its
// messages and raw errors with --verbose; the rows speak plain words either
// way.

#include <gtest/gtest.h>

#include "support/Media.h"

namespace
{
using namespace testsupport;

// Each file's row ends in the reason, and nothing of the library's own text
// is among the rows.
void ExpectPlainRows(const std::string& out, const std::vector<fs::path>& files)
{
    for (const fs::path& file : files)
        EXPECT_NE(out.find(file.string() + ": Failed: not a media file\n"), std::string::npos) << out;
    for (const char* raw : {"Invalid", "[mp3", "[asf"})
        EXPECT_EQ(out.find(raw), std::string::npos) << out;
}
}

TEST(VornalConvertVerbose, TheDecoderLibraryIsHeardOnlyWhenAskedFor)
{
    const fs::path dir = TestFolder("convert-verbose").Root();
    const fs::path text = dir / "text.wma";
    WriteFile(text, reinterpret_cast<const std::uint8_t*>("not media\n"), 10);
    // An MP3 whose frames are scrambled: the library's own text for it is
    // "Invalid argument", which no row may show.
    const fs::path mp3 = dir / "scrambled.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", mp3.string()}));
    auto bytes = ReadFile(mp3);
    for (std::size_t i = 200; i < bytes.size(); ++i)
        bytes[i] ^= 0x5A;
    WriteFile(mp3, bytes.data(), bytes.size());

    const Outcome quiet = RunProgram(BuiltProgram("vornal-convert"), {"--beside", text.string(), mp3.string()});
    EXPECT_EQ(quiet.status, 1);
    ExpectPlainRows(quiet.out, {text, mp3});
    EXPECT_EQ(quiet.err, "");

    const Outcome verbose =
        RunProgram(BuiltProgram("vornal-convert"), {"--verbose", "--beside", text.string(), mp3.string()});
    EXPECT_EQ(verbose.status, 1);
    ExpectPlainRows(verbose.out, {text, mp3});
    EXPECT_NE(verbose.err.find("Invalid data found when processing input"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("Invalid argument"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("[mp3 @"), std::string::npos) << verbose.err;
    // And where each file failed, beside the reason its row gives.
    for (const fs::path& file : {text, mp3})
        EXPECT_NE(verbose.err.find(file.string() + ": failed at the decode stage\n"), std::string::npos) << verbose.err;
}

// A tag that cannot be carried is left out and the file is still done; only
// --verbose names what was left out.
TEST(VornalConvertVerbose, TagsLeftOutAreNamedOnlyWhenAskedFor)
{
    const fs::path dir = TestFolder("convert-verbose-tags").Root();
    // A title of 2 MiB, over what one text value of the MP3's tag may hold.
    const fs::path metadata = dir / "metadata.txt";
    const std::string lines = ";FFMETADATA1\nartist=Kept\ntitle=" + std::string(2u << 20, 't') + "\n";
    WriteFile(metadata, reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
    const fs::path source = dir / "long title.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", metadata.string(), "-map_metadata", "1", "-c:a",
                        "libmp3lame", source.string()}));

    const Outcome quiet = RunProgram(BuiltProgram("vornal-convert"), {"--tags", "--beside", source.string()});
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.err, "");

    const Outcome verbose =
        RunProgram(BuiltProgram("vornal-convert"), {"--tags", "--verbose", "--replace", "--beside", source.string()});
    EXPECT_EQ(verbose.status, 0) << verbose.out;
    EXPECT_NE(verbose.out.find(source.string() + ": Done.\n"), std::string::npos) << verbose.out;
    const std::string line = source.string() + ": tags left out: ";
    const std::size_t at = verbose.err.find(line);
    ASSERT_NE(at, std::string::npos) << verbose.err;
    const std::string named = verbose.err.substr(at + line.size(), verbose.err.find('\n', at) - at - line.size());
    EXPECT_NE(named.find("TITLE"), std::string::npos) << named;
    EXPECT_EQ(named.find("ARTIST"), std::string::npos) << named;
}

// A copied tag with pictures is part of the MP3 that is checked after the
// encode: the check reads past it and the file is done.
TEST(VornalConvertVerbose, TaggedOutputsWithPicturesCheckOut)
{
    const fs::path dir = TestFolder("convert-tags-checked").Root();
    const fs::path cover = dir / "cover.png";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1", cover.string()}));
    for (const char* name : {"covered.flac", "covered.mp3"})
    {
        SCOPED_TRACE(name);
        const fs::path source = dir / name;
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", cover.string(), "-map", "0", "-map", "1",
                            "-c:v", "png", "-disposition:v", "attached_pic", "-metadata", "title=Covered",
                            "-metadata:s:v", "comment=Cover (front)", source.string()}));
        const Outcome run = RunProgram(BuiltProgram("vornal-convert"), {"--tags", "--beside", source.string()});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(source.string() + ": Done.\n"), std::string::npos) << run.out;
    }
}
