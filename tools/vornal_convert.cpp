// vornal-convert: converts media files to MP3 without a window, with the same
// controller as the program's "Convert all", the stored settings and the
// options given here (which are not saved).

#include "convert/ConversionController.h"
#include "convert/ProgressView.h"
#include "convert/UiTaskQueue.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr const char* kUsage =
    "Usage: vornal-convert [--bitrate KBPS] [--beside | --folder DIR] FILE...\n"
    "\n"
    "Converts each FILE (WMA, WMV, MP3 or any other media file with sound) to an\n"
    "MP3 file, one after the other, with the settings the program keeps. The\n"
    "options replace a setting for this run only; nothing is saved.\n"
    "\n"
    "  --bitrate KBPS  MP3 bitrate in kbit/s (for example 128 or 192)\n"
    "  --beside        put each output beside its source, the prefix added to its name\n"
    "  --folder DIR    put every output into DIR\n"
    "  --help          show this text\n"
    "\n"
    "Each status change is printed as it happens. Ctrl-C cancels the conversion.\n"
    "Exit status: 0 when every file is done, 1 when any failed or the run was\n"
    "cancelled, 2 on a usage error.\n";

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}

// Output to the terminal comes from two threads: status lines from the main
// thread, the progress bar from the encode worker.
std::mutex g_outputMutex;

class CConsoleProgress : public IProgressView
{
public:
    explicit CConsoleProgress(bool terminal) : m_bTerminal(terminal) {}

    void Show() override {}
    void CenterWindow() override {}
    void SetRange(std::uint64_t low, std::uint64_t high) override
    {
        std::lock_guard lock(g_outputMutex);
        m_low = low;
        m_high = high;
        m_pos = low;
        Draw();
    }
    void SetPos(std::uint64_t pos) override
    {
        std::lock_guard lock(g_outputMutex);
        m_pos = pos;
        Draw();
    }
    void SetText(const std::string&) override {}
    void Hide() override
    {
        std::lock_guard lock(g_outputMutex);
        ClearLocked();
    }

    // Removes the bar so that a status line can take its place. The caller
    // holds g_outputMutex.
    void ClearLocked()
    {
        if (m_bTerminal && m_bDrawn)
        {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
            m_bDrawn = false;
        }
    }

private:
    void Draw()
    {
        if (!m_bTerminal || m_high <= m_low)
            return;
        constexpr int kWidth = 40;
        const double fraction = static_cast<double>(m_pos - m_low) / static_cast<double>(m_high - m_low);
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::printf("\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100));
        std::fflush(stdout);
        m_bDrawn = true;
    }

    const bool m_bTerminal;
    bool m_bDrawn = false;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::uint64_t m_pos = 0;
};

// The rows of the run and the "UI thread" (this program's main thread).
class CConsoleHost : public IConversionHost
{
public:
    CConsoleHost(std::vector<std::string> files, bool terminal) : m_progress(terminal)
    {
        for (auto& file : files)
            m_rows.push_back({std::move(file), kStatusWait});
    }

    int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
    std::string GetRowPath(int row) const override { return m_rows[static_cast<std::size_t>(row)].path; }
    std::string GetRowStatus(int row) const override { return m_rows[static_cast<std::size_t>(row)].status; }
    void SetRowStatus(int row, const std::string& status) override
    {
        Row& r = m_rows[static_cast<std::size_t>(row)];
        r.status = status;
        std::lock_guard lock(g_outputMutex);
        m_progress.ClearLocked();
        std::printf("%s: %s\n", r.path.c_str(), status.c_str());
        std::fflush(stdout);
    }

    void PostToUiThread(std::function<void()> task) override { m_tasks.Post(std::move(task)); }

    IProgressView& GetProgressView() override { return m_progress; }

    // Runs queued tasks until the controller is idle; a Ctrl-C cancels.
    void Run(CConversionController& controller)
    {
        bool cancelled = false;
        while (!controller.IsIdle() || !m_tasks.IsEmpty())
        {
            if (g_interrupted && !cancelled)
            {
                cancelled = true;
                controller.OnCancelConversion();
            }
            // Wakes now and then without a task, to see a Ctrl-C.
            m_tasks.RunNext(std::chrono::milliseconds(100));
        }
    }

    bool AllDone() const
    {
        for (const Row& row : m_rows)
            if (row.status != kStatusDone)
                return false;
        return true;
    }

private:
    struct Row
    {
        std::string path;
        std::string status;
    };
    std::vector<Row> m_rows;
    CConsoleProgress m_progress;
    CUiTaskQueue m_tasks;
};

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vornal-convert: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

bool ParseBitrate(const std::string& text, int& bitrate)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    bitrate = std::stoi(text);
    return bitrate > 0;
}
}

int main(int argc, char** argv)
{
    SettingsOverride override;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            files.push_back(arg);
        }
        else if (arg == "--")
        {
            optionsEnded = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        else if (arg == "--bitrate")
        {
            int bitrate = 0;
            if (i + 1 >= argc || !ParseBitrate(argv[i + 1], bitrate))
                return UsageError("--bitrate needs a bitrate in kbit/s");
            override.bps = bitrate;
            ++i;
        }
        else if (arg == "--beside")
        {
            if (override.folderChoose)
                return UsageError("--beside and --folder exclude each other");
            override.folderChoose = 0;
        }
        else if (arg == "--folder")
        {
            if (override.folderChoose)
                return UsageError("--beside and --folder exclude each other");
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError("--folder needs a folder");
            std::error_code ec;
            const auto folder = std::filesystem::absolute(argv[i + 1], ec);
            if (ec || !std::filesystem::is_directory(folder, ec))
                return UsageError(std::string("no such folder: ") + argv[i + 1]);
            override.folderChoose = 1;
            override.specFolder = folder.string();
            ++i;
        }
        else
        {
            return UsageError("unknown option " + arg);
        }
    }
    if (files.empty())
        return UsageError("no file to convert");

    // The list holds absolute paths, as the window's list does, so that an
    // output beside its source lands beside it whatever the current folder.
    for (std::string& file : files)
    {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(file, ec);
        if (!ec)
            file = absolute.lexically_normal().string();
    }

    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CConsoleHost host(std::move(files), isatty(STDOUT_FILENO) == 1);
    {
        CConversionController controller(host);
        controller.SetSettingsOverride(std::move(override));
        controller.OnConvertAll();
        host.Run(controller);
    }
    if (g_interrupted)
        std::puts("Cancelled.");
    return host.AllDone() ? 0 : 1;
}
