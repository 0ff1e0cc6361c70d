#pragma once

// Running programs from tests, without a shell: ffmpeg to make fixtures, the
// project's own programs from the build tree, helper programs of a test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"

extern char** environ;

namespace testsupport
{
// Where a program's standard output and error go.
enum class Output
{
    kCapture, // into files of TempDir(), read into Outcome (and Out())
    kInherit, // the test's own, shown in the test log
};

struct Outcome
{
    int status = -1; // exit status; -1 when it did not start or did not exit normally
    std::string out; // what it wrote, when its output was caught
    std::string err;
};

// The path of one of the project's programs in the build tree.
inline std::string BuiltProgram(const std::string& name)
{
    return std::string(KESTRUNE_BINARY_DIR "/bin/") + name;
}

// A program started with its arguments, without a shell: program is a path,
// or a name looked up in PATH; its standard input is empty. A program still
// running when the object goes is killed.
class RunningProgram
{
public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args, Output output = Output::kCapture)
    {
        static std::atomic<int> serial{0};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output == Output::kCapture)
        {
            const std::string base = "program." + std::to_string(getpid()) + "." + std::to_string(++serial);
            m_out = TempDir() / (base + ".stdout");
            m_err = TempDir() / (base + ".stderr");
            posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~RunningProgram()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            Wait();
        }
        std::error_code ignored;
        if (!m_out.empty())
            fs::remove(m_out, ignored);
        if (!m_err.empty())
            fs::remove(m_err, ignored);
    }

    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // What it has written to its standard output so far.
    std::string Out() const { return Text(m_out); }

    // Waits until its standard output holds text; false after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 60000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Out().find(text) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The running program's process id, -1 once it has been waited for.
    pid_t Pid() const { return m_pid; }

    void Signal(int signal) const
    {
        if (m_pid > 0)
            kill(m_pid, signal);
    }

    // Waits for it to end.
    Outcome Wait()
    {
        Outcome outcome;
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            outcome.status = WEXITSTATUS(status);
        m_pid = -1;
        outcome.out = Text(m_out);
        outcome.err = Text(m_err);
        return outcome;
    }

private:
    static std::string Text(const fs::path& file) { return file.empty() ? std::string() : ReadText(file); }

    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
};

// Runs a program to its end (see RunningProgram).
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args = {},
                          Output output = Output::kCapture)
{
    return RunningProgram(program, args, output).Wait();
}

// ffmpeg with the given arguments after its quiet, overwrite options; true
// when it succeeded. What it complains of goes to the test log.
inline bool Ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-nostdin", "-loglevel", "error", "-y"});
    return RunProgram(FFMPEG_EXECUTABLE, args, Output::kInherit).status == 0;
}
}
