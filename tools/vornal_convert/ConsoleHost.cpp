#include "tools/vornal_convert/ConsoleHost.h"

#include "platform/graph/FFmpeg.h"
#include "res/Gettext.h"
#include "res/Strings.h"
#include "tools/vornal_convert/Terminal.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace cli
{
void CConsoleProgress::SetRange(std::uint64_t low, std::uint64_t high)
{
    std::lock_guard lock(g_outputMutex);
    m_low = low;
    m_high = high;
    m_pos = low;
    Draw();
}

void CConsoleProgress::SetPos(std::uint64_t pos)
{
    std::lock_guard lock(g_outputMutex);
    m_pos = pos;
    Draw();
}

void CConsoleProgress::Hide()
{
    std::lock_guard lock(g_outputMutex);
    ClearLocked();
}

void CConsoleProgress::ClearLocked()
{
    if (m_bTerminal && m_bDrawn)
    {
        std::fputs("\r\033[K", stdout);
        FlushOutput();
        m_bDrawn = false;
    }
}

void CConsoleProgress::Draw()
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

CConsoleHost::CConsoleHost(std::vector<MediaScanFile> files, bool terminal) : m_progress(terminal)
{
    for (auto& file : files)
        m_rows.push_back({std::move(file.path), std::move(file.subfolder), RowState{}});
}

void CConsoleHost::SetRowState(int row, const RowState& state)
{
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // A change the user cannot see (the check, which reads as encoding)
    // prints no line.
    const bool changed = res::StatusText(state) != res::StatusText(r.state);
    r.state = state;
    if (!changed)
        return;
    std::lock_guard lock(g_outputMutex);
    m_progress.ClearLocked();
    std::printf("%s: %s\n", ForTerminal(r.path).c_str(), res::ShownStatus(state).c_str());
    FlushOutput();
    if (state.IsFailed())
    {
        // With --verbose only, beside the decoder library's messages.
        const std::string stage = res::Tr(failure::StageName(state.failure.stage));
        // TRANSLATORS: --verbose, after a file's path; %s is the stage of the
        // conversion, "decode".
        const std::string where = res::Formatted(N_("failed at the %s stage"), stage);
        graph::ff::LogVerbose(ForTerminal(r.path) + ": " + where);
    }
}

void CConsoleHost::OnRowTagsLeftOut(int row, const std::vector<std::string>& leftOut)
{
    std::string names;
    for (const std::string& name : leftOut)
        names += (names.empty() ? "" : ", ") + name;
    std::lock_guard lock(g_outputMutex);
    // TRANSLATORS: --verbose, after a file's path; %s names the tags as
    // the tag formats name them, "TITLE, picture (front cover) (too large)".
    const std::string what = res::Formatted(N_("tags left out: %s"), ForTerminal(names));
    graph::ff::LogVerbose(ForTerminal(m_rows[static_cast<std::size_t>(row)].path) + ": " + what);
}

void CConsoleHost::OnRowDateNotKept(int row, const struct timespec& kept)
{
    // As `ls --full-time` shows a time, in the local time zone.
    struct tm local
    {
    };
    char shown[64] = "?";
    if (localtime_r(&kept.tv_sec, &local) != nullptr)
    {
        char seconds[48];
        std::strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &local);
        std::snprintf(shown, sizeof shown, "%s.%09ld", seconds, static_cast<long>(kept.tv_nsec));
    }
    std::lock_guard lock(g_outputMutex);
    // TRANSLATORS: --verbose, after a file's path; %s is a date and time,
    // "2026-12-18 10:00:02.000000000".
    const std::string what = res::Formatted(N_("its folder kept another date than the source's: %s"), shown);
    graph::ff::LogVerbose(ForTerminal(m_rows[static_cast<std::size_t>(row)].path) + ": " + what);
}

void CConsoleHost::Run(CConversionController& controller)
{
    bool cancelled = false;
    while (!controller.IsIdle() || !m_tasks.IsEmpty())
    {
        WatchOutput();
        if (g_interrupted && !cancelled)
        {
            cancelled = true;
            controller.OnCancelConversion();
        }
        // Wakes now and then without a task, to see a Ctrl-C or a reader
        // that went away.
        m_tasks.RunNext(std::chrono::milliseconds(100));
    }
}

bool CConsoleHost::AllDone() const
{
    for (const Row& row : m_rows)
        if (!row.state.HasMp3())
            return false;
    return true;
}
}
