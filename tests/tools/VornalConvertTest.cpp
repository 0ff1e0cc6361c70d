// The command-line converter: what it prints, what it writes and how it exits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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

// A FLAC file of `seconds` of 8 kHz mono tone whose header declares
// `declared` seconds: the total sample count of its STREAMINFO block (the 36
// low bits of the 8 bytes at offset 18) is rewritten.
fs::path FlacDeclaring(const fs::path& dir, const std::string& name, int seconds, std::uint64_t declared)
{
    const fs::path file = dir / name;
    EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "1",
                        "-ar", "8000", "-c:a", "flac", file.string()}));
    std::vector<std::uint8_t> bytes = ReadFile(file);
    EXPECT_GT(bytes.size(), 26u);
    std::uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = field << 8 | bytes[18 + i];
    field = (field & ~((std::uint64_t{1} << 36) - 1)) | declared * 8000;
    for (int i = 7; i >= 0; --i, field >>= 8)
        bytes[18 + i] = static_cast<std::uint8_t>(field);
    WriteFile(file, bytes.data(), bytes.size());
    return file;
}

// The temporary folder is a 1 MiB tmpfs, mounted in a mount namespace of the
// run's own. A source whose declared length needs more than it holds fails
// before its decode starts; a header that declares far more than its file
// can hold (10 hours in a few kilobytes) is not believed and the file
// converts; one that declares far less than it holds is decoded until the
// folder really is full, which the row says. Nothing is left behind. Skipped
// where no tmpfs can be mounted.
TEST(VornalConvert, TheTemporaryFolderIsJudgedByWhatSourcesCanHold)
{
    const TestFolder dir;
    const fs::path longer = Wma(dir, "long.wma", 10), shorter = Wma(dir, "short.wma", 1);
    // 20 s of 8 kHz mono make a WAV of 320 kB; 90 s one of 1.4 MB.
    const fs::path claimsHours = FlacDeclaring(dir, "claims-hours.flac", 20, 10 * 3600);
    const fs::path claimsLittle = FlacDeclaring(dir, "claims-little.flac", 90, 1);
    const fs::path out = dir / "out", tmp = dir / "tmp";
    fs::create_directory(out);
    fs::create_directory(tmp);
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
        "dir=$1 program=$2 out=$3; shift 3\n"
        "TMPDIR=\"$dir\" \"$program\" --folder \"$out\" \"$@\"\n"
        "status=$?\n"
        "echo \"left: $(ls -A \"$dir\" | tr '\\n' ' ')\"\n"
        "exit $status\n";
    const Outcome run = RunProgram("unshare", {"-m", "sh", "-c", script, "sh", tmp.string(),
                                               BuiltProgram("vornal-convert"), out.string(), longer.string(),
                                               shorter.string(), claimsHours.string(), claimsLittle.string()});
    if (run.status == 77 || run.status == -1 || run.out.find("left: ") == std::string::npos)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(longer.string() + ": Failed: not enough space for the temporary file\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(longer.string() + ": Decoding"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(shorter.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(claimsHours.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(claimsLittle.string() + ": Failed: the temporary folder is full\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("left: \n"), std::string::npos) << run.out;
    for (const char* name : {"claims-hours.mp3", "short.mp3"})
        EXPECT_TRUE(fs::exists(out / name)) << name;
    for (const char* name : {"claims-little.mp3", "long.mp3"})
        EXPECT_FALSE(fs::exists(out / name)) << name;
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

// --keep-dates gives each output both of its source's times and reads them
// back. A folder whose file system keeps times in whole seconds (ext2 with
// 128-byte inodes, on a loop device mounted in a mount namespace of the
// run's own) keeps another one: the file is done, and --verbose says so.
// That part is skipped where nothing can be mounted.
TEST(VornalConvert, KeptDatesAreReadBackAndAnotherKeptOneIsSaid)
{
    const TestFolder dir;
    const fs::path source = Wma(dir, "a.wma", 1);
    const struct timespec times[2] = {{1600000000, 250000000}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    const Outcome plain = VornalConvert({"--keep-dates", "--verbose", "--folder", out.string(), source.string()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    struct stat made
    {
    }, from{};
    ASSERT_EQ(stat((out / "a.mp3").c_str(), &made), 0);
    ASSERT_EQ(stat(source.c_str(), &from), 0);
    EXPECT_EQ(made.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(made.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(made.st_atim.tv_sec, from.st_atim.tv_sec);
    EXPECT_EQ(made.st_atim.tv_nsec, from.st_atim.tv_nsec);
    EXPECT_EQ(plain.err.find("kept another date"), std::string::npos) << plain.err;

    const fs::path coarse = dir / "coarse";
    fs::create_directory(coarse);
    const std::string script =
        "truncate -s 8M \"$1\" && mkfs.ext2 -q -F -I 128 \"$1\" >/dev/null 2>&1 &&\n"
        "  mount -o loop \"$1\" \"$2\" || exit 77\n"
        "\"$3\" --keep-dates --verbose --folder \"$2\" \"$4\"\n"
        "status=$?\n"
        "echo \"kept: $(stat -c %Y.%y \"$2/a.mp3\")\"\n"
        "exit $status\n";
    const Outcome run = RunProgram("unshare", {"-m", "sh", "-c", script, "sh", (dir / "coarse.img").string(),
                                               coarse.string(), BuiltProgram("vornal-convert"), source.string()});
    if (run.status == 77 || run.status == -1 || run.out.find("kept: ") == std::string::npos)
        GTEST_SKIP() << "cannot mount a file system here: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(source.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("kept: 1700000000."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(".000000000"), std::string::npos) << run.out;
    const std::string said = source.string() + ": its folder kept another date than the source's: ";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
}

// The output folder deleted while its file is encoded: the row says so, in
// those words.
TEST(VornalConvert, AnOutputFolderDeletedDuringTheRunIsSaidToBeNotFound)
{
    const TestFolder dir;
    const fs::path longFile = Wma(dir, "long.wma", 120);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    RunningProgram tool(BuiltProgram("vornal-convert"), {"--folder", out.string(), longFile.string()});
    ASSERT_TRUE(tool.WaitForOutput(": Encoding ...")) << tool.Out();
    fs::remove_all(out);
    const Outcome run = tool.Wait();

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(longFile.string() + ": Failed: output folder not found\n"), std::string::npos) << run.out;
    EXPECT_TRUE(NoTemporaryFilesLeft());
}

// Under `nohup`, or started in the background by a shell without job
// control, SIGHUP and SIGINT are ignored from the start: the run goes on
// through them, as other tools do.
TEST(VornalConvert, SignalsIgnoredAtStartStayIgnored)
{
    const TestFolder dir;
    const fs::path longFile = Wma(dir, "long.wma", 40);

    RunningProgram tool("sh", {"-c", "trap '' HUP INT; exec \"$0\" \"$@\"", BuiltProgram("vornal-convert"),
                               "--beside", longFile.string()});
    ASSERT_TRUE(tool.WaitForOutput(": Decoding ...")) << tool.Out();
    tool.Signal(SIGHUP);
    tool.Signal(SIGINT);
    const Outcome run = tool.Wait();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(longFile.string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Cancelled."), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "long_out.mp3"));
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

// A settings file with one line that cannot be read: the run says so once on
// standard error, keeps the good lines (beside the sources, at 320 kbit/s)
// and leaves the file as it is.
TEST(VornalConvert, ADamagedSettingsFileIsSaidOnceAndItsGoodLinesKept)
{
    const fs::path dir = TestFolder("convert-damaged-settings").Root();
    const fs::path a = Wma(dir, "a.wma", 1), b = Wma(dir, "b.wma", 1);
    const fs::path settingsFile = fs::path(std::getenv("XDG_CONFIG_HOME")) / "kestrune" / "settings";
    fs::create_directories(settingsFile.parent_path());
    const std::string damaged = "kestrune-settings 1\nFolderChoose number 0\nPrefix text _o\tut\nbps number 320\n";
    WriteFile(settingsFile, reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size());

    const Outcome run = VornalConvert({a.string(), b.string()});
    EXPECT_EQ(ReadText(settingsFile), damaged);
    fs::remove(settingsFile);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::string said = "vornal-convert: the settings file " + settingsFile.string() + " cannot be read whole";
    EXPECT_EQ(Count(run.err, said), 1u) << run.err;
    EXPECT_EQ(FirstFrameBitrate(dir / "a_out.mp3"), 320);
    EXPECT_EQ(FirstFrameBitrate(dir / "b_out.mp3"), 320);

    const Outcome sound = VornalConvert({"--beside", a.string()});
    EXPECT_EQ(sound.err, "");
}

// A name holding control characters, or bytes that are not UTF-8 (a name
// from another system's encoding), is printed with them escaped, so that it
// can neither move the cursor nor start an escape sequence nor swallow the
// characters after it; valid UTF-8 is printed as it is.
TEST(VornalConvert, NamesArePrintedWithControlCharactersAndInvalidUtf8Escaped)
{
    const fs::path dir = TestFolder("convert-escape").Root();
    const struct
    {
        std::string name, shown;
    } cases[] = {
        {"a\033[2Jb\nc.wma", "a\\x1b[2Jb\\x0ac.wma"},
        {"caf\xe9 \xc2\x9b" "1m.wma", "caf\\xe9 \\x9b1m.wma"},
        {"\xe2\x82 \xed\xa0\x80 \xc3\x89t\xc3\xa9.wma", "\\xe2\\x82 \\xed\\xa0\\x80 \xc3\x89t\xc3\xa9.wma"},
    };
    std::vector<std::string> args{"--beside"};
    for (const auto& c : cases)
        args.push_back(Wma(dir, c.name, 1).string());
    const Outcome run = VornalConvert(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& c : cases)
        EXPECT_NE(run.out.find((dir / c.shown).string() + ": Done.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\033'), std::string::npos);
    EXPECT_EQ(run.out.find('\xe9'), std::string::npos);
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
