// vornal-convert: converts media files to MP3 without a window, with the same
// controller as the program's "Convert all", the stored settings and the
// options given here (which are not saved).

#include "convert/batch/ConversionController.h"
#include "convert/scan/MediaScan.h"
#include "convert/output/OutputNaming.h"
#include "convert/encode/ProgressView.h"
#include "convert/output/TempFiles.h"
#include "convert/batch/UiTaskQueue.h"
#include "platform/graph/FFmpeg.h"
#include "res/Gettext.h"
#include "res/Strings.h"
#include "res/Version.h"
#include "settings/OutputSettings.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The help, in four parts that translators take one at a time.
// TRANSLATORS: vornal-convert --help. Option names stay as they are; the
// words in capitals (KBPS, DIR, FILE) may be translated, the same in all
// four parts.
constexpr const char* kUsageSynopsis =
    N_("Usage: vornal-convert [--bitrate KBPS] [--beside | --folder DIR] [--existing keep|replace|skip]\n"
       "                      [--tags | --no-tags] [--keep-dates] [--portable-names] [--no-check]\n"
       "                      [--threads N] [--verbose] FILE...\n");
constexpr const char* kUsageDescription =
    N_("Converts each FILE (WMA, WMV, MP3 or any other media file with sound) to an\n"
       "MP3 file, one after the other, with the settings the program keeps. A FILE\n"
       "that is a folder stands for every media file in it and its subfolders, in\n"
       "name order; with --folder their outputs keep the subfolders below it. The\n"
       "options replace a setting for this run only; nothing is saved. A file given\n"
       "twice, by the same or another path, is converted once.\n");
// TRANSLATORS: keep each option at the start of its line, after two spaces.
constexpr const char* kUsageOptions =
    N_("  --bitrate KBPS  MP3 bitrate in kbit/s (for example 128 or 192)\n"
       "  --beside        put each output beside its source, the prefix added to its name\n"
       "  --folder DIR    put every output into DIR\n"
       "  --existing keep|replace|skip\n"
       "                  what to do when an MP3 file of the output's name is already\n"
       "                  there: keep it and give the output the next free numbered\n"
       "                  name (\"song (2).mp3\"), replace it, or skip the file when that\n"
       "                  MP3 is up to date (not older than the file; an older one is\n"
       "                  replaced)\n"
       "  --replace       the same as --existing replace\n"
       "  --keep-dates    give each MP3 its source's modification time\n"
       "  --portable-names\n"
       "                  use names that memory cards and Windows accept (always done\n"
       "                  on FAT, exFAT, NTFS and SMB folders)\n"
       "  --no-check      do not check each MP3 after encoding\n"
       "  --verbose       also print the decoder library's messages and its raw errors,\n"
       "                  and where each failed file failed\n"
       "  --threads N     encode each file on N threads (1: one thread, 0: one per core);\n"
       "                  the MP3 file is the same whatever N is\n"
       "  --tags          copy tags and cover pictures from the sources\n"
       "  --no-tags       write outputs without tags\n"
       "  --help          show this text\n"
       "  --version       print the version and exit\n");
constexpr const char* kUsageEnd =
    N_("Each status change is printed as it happens. Ctrl-C cancels the conversion,\n"
       "as do SIGTERM, SIGHUP and a closed output pipe.\n"
       "Exit status: 0 when every file is done or up to date, 1 when any failed or the run was\n"
       "cancelled, 2 on a usage error.\n");

// What a run that was cancelled prints last.
constexpr const char* kCancelled = N_("Cancelled.");

// The help in the user's language.
std::string Usage()
{
    return std::string(res::Tr(kUsageSynopsis)) + "\n" + res::Tr(kUsageDescription) + "\n" + res::Tr(kUsageOptions) +
           "\n" + res::Tr(kUsageEnd);
}

// A text of the catalogue with its one %s replaced by the value.
std::string Formatted(const char* format, const std::string& value)
{
    std::string text = res::Tr(format);
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}

// Whoever read the output is gone (`| head -1`, a closed terminal): the run
// ends as a Ctrl-C ends it, cleaning up, instead of converting for no one.
void FlushOutput()
{
    if (std::fflush(stdout) != 0 && errno == EPIPE)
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
            FlushOutput();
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
        FlushOutput();
        m_bDrawn = true;
    }

    const bool m_bTerminal;
    bool m_bDrawn = false;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::uint64_t m_pos = 0;
};

// Where a row's file is in its conversion: the state its status text says,
// kept typed beside it.
enum class RowState
{
    Waiting,
    InStage, // being decoded or encoded
    Done,    // converted, or its MP3 was up to date
    Failed,
};

RowState StateOfStatus(const std::string& status)
{
    if (res::IsDoneStatus(status))
        return RowState::Done;
    if (res::IsFailedStatus(status))
        return RowState::Failed;
    if (res::IsInStageStatus(status))
        return RowState::InStage;
    return RowState::Waiting;
}

// text as it may be printed on a terminal: control characters (C0, DEL and
// the C1 controls as UTF-8 encodes them), which a file name may hold and
// which would move the cursor or start an escape sequence, are shown as
// \xNN; a backslash is doubled, so that no name reads as another's escape.
std::string ForTerminal(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f)
        {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
        else if (c1)
        {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[++i]));
            shown += escape;
        }
        else if (byte == '\\')
            shown += "\\\\";
        else
            shown += text[i];
    }
    return shown;
}

// The rows of the run and the "UI thread" (this program's main thread).
class CConsoleHost : public IConversionRows, public IConversionServices
{
public:
    CConsoleHost(std::vector<MediaScanFile> files, bool terminal) : m_progress(terminal)
    {
        for (auto& file : files)
            m_rows.push_back({std::move(file.path), std::move(file.subfolder), res::kStatusWait, RowState::Waiting});
    }

    int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
    std::string GetRowPath(int row) const override { return m_rows[static_cast<std::size_t>(row)].path; }
    std::string GetRowSubfolder(int row) const override { return m_rows[static_cast<std::size_t>(row)].subfolder; }
    std::string GetRowStatus(int row) const override { return m_rows[static_cast<std::size_t>(row)].status; }
    void SetRowStatus(int row, const std::string& status) override
    {
        Row& r = m_rows[static_cast<std::size_t>(row)];
        r.status = status;
        r.state = StateOfStatus(status);
        std::lock_guard lock(g_outputMutex);
        m_progress.ClearLocked();
        std::printf("%s: %s\n", ForTerminal(r.path).c_str(), res::ShownStatus(status).c_str());
        FlushOutput();
    }
    void OnRowFailed(int row, const FileFailure& failure) override
    {
        // With --verbose only, beside the decoder library's messages.
        std::lock_guard lock(g_outputMutex);
        const std::string stage = res::Tr(failure::StageName(failure.stage));
        // TRANSLATORS: --verbose, after a file's path; %s is the stage of the
        // conversion, "decode".
        const std::string where = Formatted(N_("failed at the %s stage"), stage);
        graph::ff::LogVerbose(ForTerminal(m_rows[static_cast<std::size_t>(row)].path) + ": " + where);
    }
    void OnRowTagsLeftOut(int row, const std::vector<std::string>& leftOut) override
    {
        std::string names;
        for (const std::string& name : leftOut)
            names += (names.empty() ? "" : ", ") + name;
        std::lock_guard lock(g_outputMutex);
        // TRANSLATORS: --verbose, after a file's path; %s names the tags as
        // the tag formats name them, "TITLE, picture (front cover) (too large)".
        const std::string what = Formatted(N_("tags left out: %s"), ForTerminal(names));
        graph::ff::LogVerbose(ForTerminal(m_rows[static_cast<std::size_t>(row)].path) + ": " + what);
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
            if (row.state != RowState::Done)
                return false;
        return true;
    }

private:
    struct Row
    {
        std::string path;
        std::string subfolder;
        std::string status;
        RowState state;
    };
    std::vector<Row> m_rows;
    CConsoleProgress m_progress;
    CUiTaskQueue m_tasks;
};

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vornal-convert: %s\n\n%s", message.c_str(), Usage().c_str());
    return 2;
}

// The path as given, made absolute, without "." components or doubled
// slashes. ".." stays: after a symlinked folder it leads where the kernel
// says, which a rewrite by text could not know.
std::string AbsolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string whole = path;
    if (whole.front() != '/')
    {
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (!ec)
            whole = current.string() + "/" + whole;
    }
    std::string clean;
    const std::vector<std::string> parts = PathPieces(whole);
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (!part.empty() && (part != "." || last))
        {
            if (clean.empty() && whole.front() != '/')
                clean = part;
            else
                clean += "/" + part;
        }
    }
    return clean.empty() ? "/" : clean;
}

// Where this run's outputs go: the hidden files of a killed run are there.
std::vector<std::filesystem::path> OutputFolders(const SettingsOverride& override,
                                                 const std::vector<std::string>& files)
{
    const OutputSettings settings = override.Load();
    std::vector<std::filesystem::path> folders;
    if (settings.OutputsToSpecFolder())
        folders.emplace_back(settings.m_strSpecFolder);
    std::set<std::filesystem::path> beside;
    for (const std::string& file : files)
    {
        std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (beside.insert(folder).second)
            folders.push_back(std::move(folder));
    }
    return folders;
}

// The files that the FILE arguments stand for, each once, in the order given:
// a folder by the media files in it. What cannot be read is named on
// standard error.
class CArgumentFiles : public IMediaScanSink
{
public:
    explicit CArgumentFiles(const std::vector<std::string>& arguments) : m_arguments(arguments.begin(), arguments.end())
    {
    }

    bool OnMediaFile(const MediaScanFile& file) override
    {
        // A file that an earlier argument or folder already brought, by the
        // same or another path, is converted once; a FILE argument that
        // repeats one is named.
        struct stat info
        {
        };
        const bool exists = stat(file.path.c_str(), &info) == 0;
        if (!m_seen.insert(file.path).second || (exists && !m_seenFiles.insert({info.st_dev, info.st_ino}).second))
        {
            if (m_arguments.count(file.path))
                GivenTwice(file.path);
            return true;
        }
        files.push_back(file);
        return true;
    }
    void OnUnreadable(const std::string& path, const std::string& reason) override
    {
        if (m_arguments.count(path) && !m_unreadable.insert(path).second)
        {
            GivenTwice(path);
            return;
        }
        std::fprintf(stderr, "vornal-convert: %s: %s\n", ForTerminal(path).c_str(), res::Tr(reason.c_str()));
        ++unreadable;
    }

    std::vector<MediaScanFile> files;
    int unreadable = 0;

private:
    static void GivenTwice(const std::string& path)
    {
        std::fprintf(stderr, "vornal-convert: %s\n",
                     Formatted(N_("%s: given more than once, converted once"), ForTerminal(path)).c_str());
    }

    const std::set<std::string> m_arguments;
    std::set<std::string> m_seen;
    std::set<std::pair<dev_t, ino_t>> m_seenFiles;
    std::set<std::string> m_unreadable;
};

bool ParseThreads(const std::string& text, int& threads)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    threads = std::stoi(text);
    return threads <= OutputSettings::kMaxEncodeThreads;
}

bool ParseExisting(const std::string& text, int& choice)
{
    if (text == "keep")
        choice = OutputSettings::kKeepExisting;
    else if (text == "replace")
        choice = OutputSettings::kReplaceExisting;
    else if (text == "skip")
        choice = OutputSettings::kSkipUpToDate;
    else
        return false;
    return true;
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
    // Texts in the user's language, from the window's catalogue.
    std::setlocale(LC_ALL, "");
    res::BindTextDomain();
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
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        else if (arg == "--version")
        {
            std::printf("vornal-convert %s\n", res::kVersion);
            return 0;
        }
        else if (arg == "--bitrate")
        {
            int bitrate = 0;
            if (i + 1 >= argc || !ParseBitrate(argv[i + 1], bitrate))
                return UsageError(res::Tr(N_("--bitrate needs a bitrate in kbit/s")));
            override.bps = bitrate;
            ++i;
        }
        else if (arg == "--verbose")
        {
            graph::ff::SetVerboseLog(true);
        }
        else if (arg == "--tags" || arg == "--no-tags")
        {
            if (override.copyTags)
                return UsageError(res::Tr(N_("--tags and --no-tags exclude each other")));
            override.copyTags = arg == "--tags" ? 1 : 0;
        }
        else if (arg == "--threads")
        {
            int threads = 0;
            if (i + 1 >= argc || !ParseThreads(argv[i + 1], threads))
                return UsageError(Formatted(N_("--threads needs a number of threads from 0 to %s"),
                                            std::to_string(OutputSettings::kMaxEncodeThreads)));
            override.encodeThreads = threads;
            ++i;
        }
        else if (arg == "--beside")
        {
            if (override.folderChoose)
                return UsageError(res::Tr(N_("--beside and --folder exclude each other")));
            override.folderChoose = 0;
        }
        else if (arg == "--folder")
        {
            if (override.folderChoose)
                return UsageError(res::Tr(N_("--beside and --folder exclude each other")));
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError(res::Tr(N_("--folder needs a folder")));
            std::error_code ec;
            const auto folder = std::filesystem::absolute(argv[i + 1], ec);
            if (ec || !std::filesystem::is_directory(folder, ec))
                return UsageError(Formatted(N_("no such folder: %s"), ForTerminal(argv[i + 1])));
            override.folderChoose = 1;
            override.specFolder = folder.string();
            ++i;
        }
        else if (arg == "--replace" || arg == "--existing")
        {
            int choice = OutputSettings::kReplaceExisting;
            if (arg == "--existing" && (i + 1 >= argc || !ParseExisting(argv[++i], choice)))
                // TRANSLATORS: keep, replace and skip are typed as they are.
                return UsageError(res::Tr(N_("--existing needs keep, replace or skip")));
            if (override.existingFiles && *override.existingFiles != choice)
                return UsageError(res::Tr(N_("--existing and --replace given with different choices")));
            override.existingFiles = choice;
        }
        else if (arg == "--keep-dates")
        {
            override.keepDates = 1;
        }
        else if (arg == "--portable-names")
        {
            override.portableNames = 1;
        }
        else if (arg == "--no-check")
        {
            override.checkOutputs = 0;
        }
        else
        {
            return UsageError(Formatted(N_("unknown option %s"), ForTerminal(arg)));
        }
    }
    if (files.empty())
        return UsageError(res::Tr(N_("no file to convert")));

    // The list holds absolute paths, as the window's list does, so that an
    // output beside its source lands beside it whatever the current folder.
    for (std::string& file : files)
        file = AbsolutePath(file);

    struct sigaction action
    {
    };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A closed terminal or a lost ssh session (SIGHUP) cancels as Ctrl-C
    // does. A reader that went away shows as a failed write, not as a
    // signal that would end the run before it cleans up.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    CArgumentFiles found(files);
    ScanMediaPaths(files, found, &g_interrupted);
    if (found.files.empty())
    {
        if (g_interrupted)
            std::puts(res::Tr(kCancelled));
        else
            std::fprintf(stderr, "vornal-convert: %s\n", res::Tr(N_("no media file to convert")));
        return 1;
    }
    std::vector<std::string> foundPaths;
    for (const MediaScanFile& file : found.files)
        foundPaths.push_back(file.path);
    SweepStaleTempFiles(OutputFolders(override, foundPaths));

    CConsoleHost host(std::move(found.files), isatty(STDOUT_FILENO) == 1);
    {
        CConversionController controller(host, host);
        controller.SetSettingsOverride(std::move(override));
        controller.OnConvertAll();
        host.Run(controller);
    }
    if (g_interrupted)
        std::puts(res::Tr(kCancelled));
    return host.AllDone() && found.unreadable == 0 ? 0 : 1;
}
