#pragma once

// Shared by the benchmarks: running a program, timing, making source files,
// an encoder with nothing to show its progress on.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "convert/encode/ProgressView.h"

extern char** environ;

namespace bench
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts a program without a shell, its standard output thrown away when
// quiet is set and its standard error written to errFile when one is given;
// its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, bool quiet, const fs::path& errFile = {})
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs a program without a shell, its output thrown away when quiet is set;
// its exit status, or -1.
inline int Run(const std::vector<std::string>& args, bool quiet = true)
{
    const pid_t pid = Spawn(args, quiet);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The window's stalls, seen from a timer that ticks every kUiTickMs on the UI
// thread: the time between two ticks is how long the window stood still.
constexpr int kUiTickMs = 10;
constexpr double kUiStallGoalMs = 100.0;

class StallClock
{
public:
    // From now, as after work done on purpose on the UI thread.
    void Restart() { m_last = Clock::now(); }
    // Milliseconds since the last tick (or Restart); now becomes the last tick.
    double Tick(Clock::time_point now)
    {
        const double gapMs = Seconds(now - m_last) * 1000.0;
        m_last = now;
        return gapMs;
    }

private:
    Clock::time_point m_last = Clock::now();
};

// A stereo WMA file (44.1 kHz unless told) of music-like content: a chord
// with some noise, so that the encoders have real work to do.
inline bool MakeWma(const fs::path& file, int seconds, int variant = 0, int rate = 44100)
{
    const std::string d = std::to_string(seconds);
    const std::string f = std::to_string(220 + 40 * variant);
    const std::string r = std::to_string(rate);
    return Run({FFMPEG_EXECUTABLE,
                "-nostdin",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "aevalsrc=0.3*sin(" + f + "*2*PI*t)+0.2*sin(" + f + "*2.5*2*PI*t)|0.3*sin(" + f +
                    "*1.5*2*PI*t)+0.2*sin(" + f + "*3*2*PI*t):s=" + r + ":d=" + d,
                "-f",
                "lavfi",
                "-i",
                "anoisesrc=color=pink:amplitude=0.05:d=" + d + ":r=" + r,
                "-filter_complex",
                "[0][1]amix=inputs=2:normalize=0",
                "-ac",
                "2",
                "-c:a",
                "wmav2",
                "-b:a",
                "192k",
                file.string()}) == 0;
}

// count WMA files of the given length, song0.wma, song1.wma ... in dir, each
// a different chord, appended to files as they are made. False when one cannot
// be made; files then ends with the one that failed.
inline bool MakeSongs(const fs::path& dir, int count, int seconds, std::vector<std::string>& files)
{
    for (int i = 0; i < count; ++i)
    {
        const fs::path file = dir / ("song" + std::to_string(i) + ".wma");
        files.push_back(file.string());
        if (!MakeWma(file, seconds, i))
            return false;
    }
    return true;
}

// count copies of one WMA file of the given length, <name>0.wma,
// <name>1.wma ... in dir, appended to files. False when it cannot be made.
inline bool MakeCopies(const fs::path& dir, const std::string& name, int count, int seconds,
                       std::vector<std::string>& files)
{
    fs::create_directories(dir);
    const fs::path first = dir / (name + "0.wma");
    if (!MakeWma(first, seconds))
        return false;
    files.push_back(first.string());
    for (int i = 1; i < count; ++i)
    {
        files.push_back((dir / (name + std::to_string(i) + ".wma")).string());
        fs::copy_file(first, files.back());
    }
    return true;
}

// vornal-convert (beside the benchmark, argv0) at 128 kbit/s into folder, the
// sources after its options.
inline std::vector<std::string> ConverterArgs(const char* argv0, const fs::path& folder,
                                              const std::vector<std::string>& sources)
{
    std::vector<std::string> args = {(fs::path(argv0).parent_path() / "vornal-convert").string(), "--bitrate", "128",
                                     "--folder", folder.string()};
    args.insert(args.end(), sources.begin(), sources.end());
    return args;
}

// Runs a shell line; whether it exited 0.
inline bool RunShell(const std::string& line)
{
    return Run({"/bin/sh", "-c", line}) == 0;
}

// Each run of ours writes into an empty folder, so that its outputs keep
// their names; its exit status.
inline int RunInFreshFolder(const std::vector<std::string>& args, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    return Run(args);
}

// The reference for our conversion, as a shell line: `ffmpeg -i x.wma x.wav`
// then `lame -b 128 -q 2 -m j --nores x.wav x.mp3`, outputs in toolsDir.
inline std::string ToolsLine(const fs::path& toolsDir, const std::string& source)
{
    const std::string stem = (toolsDir / fs::path(source).stem()).string();
    return std::string(FFMPEG_EXECUTABLE) + " -nostdin -loglevel error -y -i " + source + " " + stem + ".wav && " +
           LAME_EXECUTABLE + " --quiet -b 128 -q 2 -m j --nores " + stem + ".wav " + stem + ".mp3";
}

// The same two commands for every source (WMA files of one folder), jobs
// files at a time through `xargs -P`.
inline std::string ToolsXargsLine(const fs::path& toolsDir, const std::vector<std::string>& sources, long jobs)
{
    if (sources.empty())
        return "true";
    const fs::path folder = fs::path(sources.front()).parent_path();
    std::string line = "printf '%s\\n'";
    for (const auto& s : sources)
        line += " " + fs::path(s).stem().string();
    return line + " | xargs -P " + std::to_string(jobs) + " -I{} /bin/sh -c '" +
           ToolsLine(toolsDir, (folder / "{}.wma").string()) + "'";
}

// Times one run of ours and one of the reference, in the order asked, so
// that neither side always gets the warmer machine.
inline void TimeBothSides(bool oursFirst, const std::function<void()>& ours, const std::function<void()>& reference,
                          std::vector<double>& oursTimes, std::vector<double>& referenceTimes)
{
    for (int side = 0; side < 2; ++side)
    {
        const bool oursNow = (side == 0) == oursFirst;
        const auto start = Clock::now();
        (oursNow ? ours : reference)();
        (oursNow ? oursTimes : referenceTimes).push_back(Seconds(Clock::now() - start));
    }
}

inline std::vector<char> ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A progress view that shows nothing, for encodes timed without a window.
class NoView : public IProgressView
{
public:
    void Show() override {}
    void CenterWindow() override {}
    void SetRange(std::uint64_t, std::uint64_t) override {}
    void SetPos(std::uint64_t) override {}
    void SetText(const std::string&) override {}
    void Hide() override {}
};
}
