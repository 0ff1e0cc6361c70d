// The command-line converter: what it prints, what it writes and how it exits.

#include <gtest/gtest.h>

#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

namespace
{
using namespace testsupport;

fs::path Wma(const fs::path& dir, const std::string& name, int seconds)
{
    const fs::path file = dir / name;
    EXPECT_TRUE(MakeWma(file, seconds));
    return file;
}

Outcome VornalConvert(const std::vector<std::string>& args)
{
    return RunProgram(BuiltProgram("vornal-convert"), args);
}

TEST(VornalConvert, ConvertsInOrderWithTheOptionsAndSavesNothing)
{
    const TestFolder dir;
    const fs::path a = Wma(dir, "a.wma", 1), b = Wma(dir, "b.wma", 1);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path settingsFile = fs::path(std::getenv("XDG_CONFIG_HOME")) / "kestrune" / "settings";
    fs::remove(settingsFile);

    const Outcome run = VornalConvert({"--bitrate", "192", "--folder", out.string(), a.string(), b.string()});

    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = a.string() + ": Decoding ...\n" + a.string() + ": Encoding ...\n" + a.string() +
                                 ": Done.\n" + b.string() + ": Decoding ...\n" + b.string() + ": Encoding ...\n" +
                                 b.string() + ": Done.\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(FirstFrameBitrate(out / "a.mp3"), 192);
    EXPECT_EQ(FirstFrameBitrate(out / "b.mp3"), 192);
    EXPECT_FALSE(fs::exists(settingsFile));
    EXPECT_TRUE(NoTemporaryFilesLeft());

    // Beside the source, from a relative path.
    const Outcome beside = VornalConvert({"--beside", a.string()});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(dir / "a_out.mp3"));
}

TEST(VornalConvert, AFailedFileMakesTheExitStatusOne)
{
    const TestFolder dir;
    const fs::path good = Wma(dir, "good.wma", 1);
    const fs::path text = dir / "text.wma";
    WriteFile(text, reinterpret_cast<const std::uint8_t*>("not media\n"), 10);

    const Outcome run = VornalConvert({"--beside", text.string(), good.string()});

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(text.string() + ": Failed: not a media file\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(good.string() + ": Done.\n"), std::string::npos) << run.out;
}

TEST(VornalConvert, UsageErrorsExitWithTwo)
{
    const TestFolder dir;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bitrate"},
        {"--bitrate", "fast", "x.wma"},
        {"--bitrate", "0", "x.wma"},
        {"--beside", "--folder", dir.Root().string(), "x.wma"},
        {"--folder", (dir / "no-such-folder").string(), "x.wma"},
        {"--loud", "x.wma"},
    };
    for (const auto& args : cases)
    {
        const Outcome run = VornalConvert(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err.find("Usage: vornal-convert"), std::string::npos);
        EXPECT_TRUE(run.out.empty());
    }
    const Outcome help = VornalConvert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vornal-convert"), std::string::npos);
}

TEST(VornalConvert, CtrlCCancelsCleanly)
{
    const TestFolder dir;
    const fs::path longFile = Wma(dir, "long.wma", 120);

    RunningProgram tool(BuiltProgram("vornal-convert"), {"--beside", longFile.string()});
    ASSERT_TRUE(tool.WaitForOutput(": Encoding ...")) << tool.Out();
    tool.Signal(SIGINT);
    const Outcome run = tool.Wait();

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(longFile.string() + ": Wait\nCancelled.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Done."), std::string::npos);
    EXPECT_TRUE(NoTemporaryFilesLeft());
}
}
