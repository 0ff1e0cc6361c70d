// The command-line converter: what it prints, what it writes and how it exits.

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    // Files overlap (b may decode while a encodes), but each file goes
    // through its stages in order and the files end in list order.
    std::map<std::string, std::vector<std::string>> stages;
    std::vector<std::string> ended;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
    {
        const auto colon = line.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string path = line.substr(0, colon), status = line.substr(colon + 2);
        stages[path].push_back(status);
        if (status == "Done.")
            ended.push_back(path);
    }
    const std::vector<std::string> eachFile{"Decoding ...", "Encoding ...", "Done."};
    EXPECT_EQ(stages[a.string()], eachFile);
    EXPECT_EQ(stages[b.string()], eachFile);
    EXPECT_EQ(stages.size(), 2u) << run.out;
    EXPECT_EQ(ended, (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(FirstFrameBitrate(out / "a.mp3"), 192);
    EXPECT_EQ(FirstFrameBitrate(out / "b.mp3"), 192);
    EXPECT_FALSE(fs::exists(settingsFile));
    EXPECT_TRUE(NoTemporaryFilesLeft());

    // Beside the source, from a relative path.
    const Outcome beside = VornalConvert({"--beside", a.string()});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(dir / "a_out.mp3"));
}

// A file long enough to be encoded in segments comes out the same on one
// thread and on three.
TEST(VornalConvert, ThreadsChangeNothingInTheOutput)
{
    const fs::path dir = TestFolder("convert-threads").Root();
    const fs::path source = Wma(dir, "long.wma", 40);
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const char* threads : {"1", "3"})
    {
        const fs::path out = dir / (std::string("threads-") + threads);
        fs::create_directory(out);
        const Outcome run = RunProgram(BuiltProgram("vornal-convert"),
                                       {"--threads", threads, "--folder", out.string(), source.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        outputs.push_back(ReadFile(out / "long.mp3"));
    }
    ASSERT_GT(outputs[0].size(), 100000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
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

// A source whose known length needs more than the temporary folder holds (a
// 1 MiB tmpfs, mounted in a mount namespace of the run's own) fails before
// its decode starts, and leaves nothing behind; a short one still converts.
// Skipped where no tmpfs can be mounted.
TEST(VornalConvert, TooLittleTemporarySpaceFailsBeforeTheDecode)
{
    const TestFolder dir;
    const fs::path longer = Wma(dir, "long.wma", 10), shorter = Wma(dir, "short.wma", 1);
    const fs::path out = dir / "out", tmp = dir / "tmp";
    fs::create_directory(out);
    fs::create_directory(tmp);
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
        "TMPDIR=\"$1\" \"$2\" --folder \"$3\" \"$4\" \"$5\"\n"
        "status=$?\n"
        "echo \"left: $(ls -A \"$1\" | tr '\\n' ' ')\"\n"
        "exit $status\n";
    const Outcome run =
        RunProgram("unshare", {"-m", "sh", "-c", script, "sh", tmp.string(), BuiltProgram("vornal-convert"),
                               out.string(), longer.string(), shorter.string()});
    if (run.status == 77 || run.status == -1 || run.out.find("left: ") == std::string::npos)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(longer.string() + ": Failed: not enough space for the temporary file\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(longer.string() + ": Decoding"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(shorter.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left: \n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(out / "long.mp3"));
    EXPECT_TRUE(fs::exists(out / "short.mp3"));
    EXPECT_TRUE(NoHiddenOutputsIn(out));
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
        {"--threads"},
        {"--threads", "many", "x.wma"},
        {"--threads", "-2", "x.wma"},
        {"--threads", "5000", "x.wma"},
        {"--existing"},
        {"--existing", "overwrite", "x.wma"},
        {"--existing", "skip", "--replace", "x.wma"},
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

// Ctrl-C, a kill, a closed terminal or ssh session: each cancels, and the run
// cleans up before it ends.
TEST(VornalConvert, SignalsCancelCleanly)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signal));
        const TestFolder dir;
        const fs::path longFile = Wma(dir, "long.wma", 120);

        RunningProgram tool(BuiltProgram("vornal-convert"), {"--beside", longFile.string()});
        ASSERT_TRUE(tool.WaitForOutput(": Encoding ...")) << tool.Out();
        tool.Signal(signal);
        const Outcome run = tool.Wait();

        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.out.find(longFile.string() + ": Wait\nCancelled.\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Done."), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "long_out.mp3"));
        EXPECT_TRUE(NoTemporaryFilesLeft());
    }
}

// `| head -1`: the reader goes after the first line, and the run cancels and
// cleans up instead of dying of SIGPIPE at its next line.
TEST(VornalConvert, AReaderThatGoesAwayCancelsCleanly)
{
    const TestFolder dir;
    const fs::path longFile = Wma(dir, "long.wma", 120);

    const Outcome run = RunProgram("bash", {"-c", "set -o pipefail; \"$0\" \"$@\" | head -1",
                                            BuiltProgram("vornal-convert"), "--beside", longFile.string()});

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, longFile.string() + ": Decoding ...\n");
    EXPECT_FALSE(fs::exists(dir / "long_out.mp3"));
    EXPECT_TRUE(NoTemporaryFilesLeft());
}
}

namespace
{
using namespace testsupport;

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files of ours a run leaves in the temporary folder or an output folder.
std::vector<std::string> LeftBehind(const std::vector<fs::path>& folders)
{
    std::vector<std::string> left;
    for (const fs::path& folder : folders)
        for (const std::string& name : Names(folder))
            if (name.find("kestrune-") != std::string::npos)
                left.push_back(name);
    return left;
}

TEST(VornalConvert, AFileGivenTwiceIsConvertedOnceAndPathsMeanWhatTheKernelSays)
{
    const fs::path dir = TestFolder("convert-twice").Root();
    const fs::path a = Wma(dir, "a.wma", 1);
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "elsewhere" / "deep");
    fs::create_directory_symlink(dir, dir / "link");
    fs::create_hard_link(a, dir / "hard.wma");
    fs::create_directory_symlink(dir / "elsewhere" / "deep", dir / "jump");
    // Reached only through "jump/..": by its text the path would be
    // dir/b.wma, which does not exist.
    fs::copy_file(a, dir / "elsewhere" / "b.wma");

    const std::string d = dir.string();
    const Outcome run = RunProgram(BuiltProgram("vornal-convert"),
                                   {"--beside", a.string(), a.string(), d + "//a.wma", d + "/./a.wma",
                                    d + "/link/a.wma", d + "/sub/../a.wma", d + "/hard.wma", d + "/jump/../b.wma"});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "Done."), 2u) << run.out;
    EXPECT_EQ(Count(run.out, a.string() + ": Done.\n"), 1u) << run.out;
    EXPECT_EQ(Count(run.out, d + "/jump/../b.wma: Done.\n"), 1u) << run.out;
    EXPECT_EQ(Count(run.err, "given more than once"), 6u) << run.err;
    EXPECT_EQ(Names(dir),
              (std::vector<std::string>{"a.wma", "a_out.mp3", "elsewhere", "hard.wma", "jump", "link", "sub"}));
    EXPECT_GT(FirstFrameBitrate(dir / "elsewhere" / "b_out.mp3"), 0);
}

TEST(VornalConvert, AnExistingMp3IsKeptUnlessReplaceIsGiven)
{
    const fs::path dir = TestFolder("convert-replace").Root();
    const fs::path a = Wma(dir, "a.wma", 1);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const std::uint8_t old[] = {'O', 'L', 'D'};
    WriteFile(out / "a.mp3", old, sizeof old);

    const Outcome kept = RunProgram(BuiltProgram("vornal-convert"), {"--folder", out.string(), a.string()});
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_EQ(ReadFile(out / "a.mp3"), std::vector<std::uint8_t>(old, old + sizeof old));
    EXPECT_GT(FirstFrameBitrate(out / "a (2).mp3"), 0);

    const Outcome replaced =
        RunProgram(BuiltProgram("vornal-convert"), {"--replace", "--folder", out.string(), a.string()});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_GT(FirstFrameBitrate(out / "a.mp3"), 0);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a (2).mp3", "a.mp3"}));
}

// A second run with --existing skip converts nothing and exits 0; with
// --keep-dates each output has its source's time. --folder makes no music
// folder.
TEST(VornalConvert, ASecondRunWithSkipFindsEveryFileUpToDate)
{
    const fs::path dir = TestFolder("convert-skip").Root();
    const fs::path a = Wma(dir, "a.wma", 1), b = Wma(dir, "b.wma", 1);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path music = fs::path(std::getenv("HOME")) / "Music";
    fs::remove_all(music);
    fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "kestrune" / "settings");
    const std::vector<std::string> args = {"--existing", "skip",     "--keep-dates", "--folder",
                                           out.string(), a.string(), b.string()};

    const Outcome first = VornalConvert(args);
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    for (const fs::path& source : {a, b})
        EXPECT_EQ(fs::last_write_time(out / (source.stem().string() + ".mp3")), fs::last_write_time(source));
    const auto before = ReadFile(out / "a.mp3");

    const Outcome second = VornalConvert(args);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out, a.string() + ": Up to date.\n" + b.string() + ": Up to date.\n");
    EXPECT_EQ(ReadFile(out / "a.mp3"), before);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_FALSE(fs::exists(music));
}

// A name holding control characters is printed with them escaped, so that
// it can neither move the cursor nor start an escape sequence.
TEST(VornalConvert, NamesArePrintedWithControlCharactersEscaped)
{
    const fs::path dir = TestFolder("convert-escape").Root();
    const fs::path source = Wma(dir, "a\033[2Jb\nc.wma", 1);
    const Outcome run = VornalConvert({"--beside", source.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string shown = (dir / "a\\x1b[2Jb\\x0ac.wma").string();
    EXPECT_NE(run.out.find(shown + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

TEST(VornalConvert, AStartRemovesWhatAKilledRunLeftBehind)
{
    const fs::path dir = TestFolder("convert-killed").Root();
    const fs::path tmp = std::getenv("TMPDIR");
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path longFile = Wma(dir, "long.wma", 90), shortFile = Wma(dir, "short.wma", 1);

    {
        RunningProgram killed(BuiltProgram("vornal-convert"), {"--folder", out.string(), longFile.string()});
        ASSERT_TRUE(killed.WaitForOutput(": Encoding ...")) << killed.Out();
        killed.Signal(SIGKILL);
        killed.Wait();
    }
    // The killed run's temporary WAV and its lock are still there.
    ASSERT_FALSE(NoTemporaryFilesLeft());
    ASSERT_FALSE(LeftBehind({tmp}).empty());

    const Outcome next = RunProgram(BuiltProgram("vornal-convert"), {"--folder", out.string(), shortFile.string()});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_TRUE(NoTemporaryFilesLeft());
    EXPECT_EQ(LeftBehind({tmp, out}), std::vector<std::string>{});
}
}
