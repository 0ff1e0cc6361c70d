#pragma once

// Shared by the benchmarks: running a program, timing, making source files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program without a shell, its output thrown away when quiet is set;
// its exit status, or -1.
inline int Run(const std::vector<std::string>& args, bool quiet = true)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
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

// A stereo 44.1 kHz WMA file of music-like content: a chord with some noise,
// so that the encoders have real work to do.
inline bool MakeWma(const fs::path& file, int seconds, int variant = 0)
{
    const std::string d = std::to_string(seconds);
    const std::string f = std::to_string(220 + 40 * variant);
    return Run({FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=0.3*sin(" + f + "*2*PI*t)+0.2*sin(" + f + "*2.5*2*PI*t)|0.3*sin(" + f +
                    "*1.5*2*PI*t)+0.2*sin(" + f + "*3*2*PI*t):s=44100:d=" + d,
                "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:d=" + d + ":r=44100", "-filter_complex",
                "[0][1]amix=inputs=2:normalize=0", "-ac", "2", "-c:a", "wmav2", "-b:a", "192k", file.string()}) == 0;
}
}
