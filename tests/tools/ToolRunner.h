#pragma once

// Runs one of the project's programs from the build tree, with its standard
// output and error caught in files of the test's folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "graph/DecodeTestSupport.h"

namespace testsupport
{
struct Outcome
{
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

class RunningTool
{
public:
    RunningTool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args)
        : m_out(dir / "stdout.txt"), m_err(dir / "stderr.txt")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all = {std::string(KESTRUNE_BINARY_DIR "/bin/") + program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // What the program has printed so far.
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
    static std::string Text(const fs::path& file)
    {
        const auto bytes = ReadBytes(file);
        return {bytes.begin(), bytes.end()};
    }

    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
};

inline Outcome RunTool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args)
{
    return RunningTool(dir, program, args).Wait();
}
}
