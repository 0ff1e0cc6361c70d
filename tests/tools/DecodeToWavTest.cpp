// The diagnostic program: what it prints and how it exits.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "graph/DecodeTestSupport.h"

namespace
{
using namespace testsupport;

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunTool(const fs::path& dir, const std::vector<std::string>& args)
{
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {KESTRUNE_BINARY_DIR "/bin/decode-to-wav"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            outcome.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto o = ReadBytes(out);
    const auto e = ReadBytes(err);
    outcome.out.assign(o.begin(), o.end());
    outcome.err.assign(e.begin(), e.end());
    return outcome;
}

TEST(DecodeToWav, ShowsTheGraphAndExitsByTheOutcome)
{
    const fs::path dir = FreshDir("decode-to-wav");
    const fs::path source = dir / "song.wma";
    ASSERT_TRUE(Ffmpeg(Join({Tone(44100, 1), {"-ac", "2", "-c:a", "wmav2", source.string()}})));

    const Outcome ok = RunTool(dir, {source.string(), (dir / "song.wav").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("Wave Dest.Out -> Output file.in"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Audio Decoder (wmav2).Out -> Wave Dest.In"), std::string::npos) << ok.out;
    EXPECT_EQ(ReadWav(dir / "song.wav").pcm, ReferencePcm(source));

    const fs::path text = dir / "notes.wma";
    WriteBytes(text, reinterpret_cast<const std::uint8_t*>("just text\n"), 10);
    const Outcome bad = RunTool(dir, {text.string(), (dir / "notes.wav").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Failed: not a media file"), std::string::npos) << bad.err;

    // The same output path again: the file there is not overwritten.
    const Outcome again = RunTool(dir, {source.string(), (dir / "song.wav").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Failed: the temporary file exists already"), std::string::npos) << again.err;

    EXPECT_EQ(RunTool(dir, {}).status, 2);
}
}
