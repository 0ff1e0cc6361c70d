// The diagnostic program: what it prints and how it exits.

#include <gtest/gtest.h>

#include "support/Media.h"

namespace
{
using namespace testsupport;

// Runs the built decode-to-wav program four times and checks its exit status, and its printed text
// where there is some to match: 0 for a decoded tone, 1 for a failed decode, 2 when called without
// arguments.
Outcome DecodeToWav(const std::vector<std::string>& args)
{
    return RunProgram(BuiltProgram("decode-to-wav"), args);
}

TEST(DecodeToWav, ShowsTheGraphAndExitsByTheOutcome)
{
    const TestFolder dir;
    const fs::path source = dir / "song.wma";
    // Stops the test here, since later runs need this source too.
    ASSERT_TRUE(MakeWma(source, 1));

    const Outcome ok = DecodeToWav({source.string(), (dir / "song.wav").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("Wave Dest.Out -> Output file.in"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Audio Decoder (wmav2).Out -> Wave Dest.In"), std::string::npos) << ok.out;
    // ReadWav gives no samples unless the chunks sit where its 84-byte header expects them, so a
    // wrong layout fails here as well as a wrong sample.
    EXPECT_EQ(ReadWav(dir / "song.wav").pcm, ReferencePcm(source));

    const fs::path text = dir / "notes.wma";
    // 10 counts the nine characters and the newline, without the terminating null.
    WriteFile(text, reinterpret_cast<const std::uint8_t*>("just text\n"), 10);
    const Outcome bad = DecodeToWav({text.string(), (dir / "notes.wav").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Failed: not a media file"), std::string::npos) << bad.err;

    // The same output path again: the file there is not overwritten.
    const Outcome again = DecodeToWav({source.string(), (dir / "song.wav").string()});
    // The source decoded before, so only the song.wav left by the first run differs.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Failed: the temporary file exists already"), std::string::npos) << again.err;

    EXPECT_EQ(DecodeToWav({}).status, 2);
}
}
