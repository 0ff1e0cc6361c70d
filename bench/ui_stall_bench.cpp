// How long the window's UI thread is held up while the window converts:
//
//   xvfb-run -a ui_stall_bench
//
// Makes five 3-minute stereo WMA files, lists them in the real main window
// and runs a 10 ms timer. It measures the longest gap between two ticks for
// two seconds of an idle window, then while "Convert all" converts the five
// files, and prints both and the ratio of the converting figure to the goal
// of 100 ms (under 1 meets it). The same while it converts a batch of
// kShortFiles 3-second files, where files start and end many times a second.
//
// Then it lists one file whose source takes kSlowOpenSeconds to open (a
// stand-in for a disk that spins up or a slow network share), converts it,
// and presses Cancel while the source is still opening: it prints the longest
// gap while the source opens and how long Cancel took to answer, each with
// its ratio to the same goal.

#include "bench/BenchSupport.h"
#include "convert/decode/DecodeGraph.h"
#include "frame/MainFrame.h"
#include "res/Resource.h"
#include "res/Strings.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdio>
#include <thread>

namespace
{
using namespace bench;

constexpr int kSlowOpenSeconds = 3;
constexpr int kShortFiles = 60;
// Into the slow open, Cancel is pressed.
constexpr double kCancelAfterSeconds = 1.5;

enum class Phase
{
    Idle,
    Converting,
    ConvertingShort,
    SlowOpen,
};

class CStallBenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        res::AllowCommandIdsAbove32767();
        m_dir = fs::temp_directory_path() / "kestrune-stall-bench";
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "out");
        if (!MakeSongs(m_dir, 5, 180, m_sources))
            return Fail("cannot make the source files");
        if (!MakeCopies(m_dir / "short", "short", kShortFiles, 3, m_shortSources))
            return Fail("cannot make the source files");
        m_slowSource = (m_dir / "slow.wma").string();
        if (!MakeWma(m_slowSource, 10))
            return Fail("cannot make the source files");
        convert::SetSourceOpenHook([slow = m_slowSource](const fs::path& source) {
            if (source == slow)
                std::this_thread::sleep_for(std::chrono::seconds(kSlowOpenSeconds));
        });

        m_frame = new CMainFrame;
        if (!m_frame->Create())
            return Fail("cannot make the main window");
        m_frame->Show();
        SettingsOverride override;
        override.bps = 128;
        override.folderChoose = 1;
        override.specFolder = (m_dir / "out").string();
        m_frame->Conversion().SetSettingsOverride(override);
        for (const std::string& source : m_sources)
            m_frame->AddFileToList(source);

        m_timer.Bind(wxEVT_TIMER, &CStallBenchApp::OnTick, this);
        m_phaseStart = Clock::now();
        m_stall.Restart();
        m_timer.Start(kUiTickMs);
        return true;
    }

private:
    bool Fail(const char* what)
    {
        std::fprintf(stderr, "ui_stall_bench: %s\n", what);
        return false;
    }

    void OnTick(wxTimerEvent&)
    {
        const auto now = Clock::now();
        const double gapMs = m_stall.Tick(now);
        if (m_phase == Phase::Idle)
        {
            m_idleStallMs = std::max(m_idleStallMs, gapMs);
            if (Seconds(now - m_phaseStart) >= 2.0)
            {
                m_phase = Phase::Converting;
                m_phaseStart = now;
                wxCommandEvent convert(wxEVT_MENU, 32773);
                m_frame->GetEventHandler()->ProcessEvent(convert);
                m_stall.Restart();
            }
            return;
        }
        if (m_phase == Phase::Converting || m_phase == Phase::ConvertingShort)
        {
            double& stallMs = m_phase == Phase::Converting ? m_convertStallMs : m_shortStallMs;
            stallMs = std::max(stallMs, gapMs);
            if (!m_frame->Conversion().IsIdle())
                return;
            int done = 0;
            for (int row = 0; row < m_frame->m_wndView->RowCount(); ++row)
                done += m_frame->m_wndView->GetRowState(row).HasMp3() ? 1 : 0;
            std::printf("converted %d of %d files in %.1f s\n", done, m_frame->m_wndView->RowCount(),
                        Seconds(now - m_phaseStart));
            if (m_phase == Phase::Converting)
                ListAndConvert(m_shortSources, Phase::ConvertingShort);
            else
                ListAndConvert({m_slowSource}, Phase::SlowOpen);
            return;
        }

        m_slowOpenStallMs = std::max(m_slowOpenStallMs, gapMs);
        if (m_cancelMs < 0 && Seconds(now - m_phaseStart) >= kCancelAfterSeconds)
        {
            const auto pressed = Clock::now();
            wxCommandEvent cancel(wxEVT_MENU, 32777);
            m_frame->GetEventHandler()->ProcessEvent(cancel);
            m_cancelMs = Seconds(Clock::now() - pressed) * 1000.0;
            if (m_frame->Conversion().IsConverting())
                std::printf("Cancel did not end the batch\n");
            m_stall.Restart();
            return;
        }
        if (m_cancelMs < 0 || !m_frame->Conversion().IsIdle())
            return;

        m_timer.Stop();
        std::printf("longest UI stall, idle window:      %6.1f ms\n", m_idleStallMs);
        std::printf("longest UI stall, while converting: %6.1f ms (goal: under %.0f ms)\n", m_convertStallMs,
                    kUiStallGoalMs);
        std::printf("ratio (stall while converting / goal): %.3f\n", m_convertStallMs / kUiStallGoalMs);
        std::printf("longest UI stall, while converting %d 3-second files: %6.1f ms (goal: under %.0f ms)\n",
                    kShortFiles, m_shortStallMs, kUiStallGoalMs);
        std::printf("ratio (stall while converting short files / goal): %.3f\n", m_shortStallMs / kUiStallGoalMs);
        std::printf("longest UI stall, while a source takes %d s to open: %6.1f ms (goal: under %.0f ms)\n",
                    kSlowOpenSeconds, m_slowOpenStallMs, kUiStallGoalMs);
        std::printf("ratio (stall while a source opens / goal): %.3f\n", m_slowOpenStallMs / kUiStallGoalMs);
        std::printf("Cancel answered, while the source opens, in: %6.1f ms (goal: under %.0f ms)\n", m_cancelMs,
                    kUiStallGoalMs);
        std::printf("ratio (Cancel's answer / goal): %.3f\n", m_cancelMs / kUiStallGoalMs);
        convert::SetSourceOpenHook(nullptr);
        m_frame->Close(true);
        fs::remove_all(m_dir);
    }

    // Lists only these sources and converts them.
    void ListAndConvert(const std::vector<std::string>& sources, Phase phase)
    {
        while (m_frame->m_wndView->RowCount() > 0)
            m_frame->m_wndView->DeleteRow(0);
        for (const std::string& source : sources)
            m_frame->AddFileToList(source);
        m_phase = phase;
        wxCommandEvent convert(wxEVT_MENU, 32773);
        m_frame->GetEventHandler()->ProcessEvent(convert);
        m_phaseStart = Clock::now();
        m_stall.Restart();
    }

    fs::path m_dir;
    std::vector<std::string> m_sources;
    CMainFrame* m_frame = nullptr;
    wxTimer m_timer;
    StallClock m_stall;
    Clock::time_point m_phaseStart;
    Phase m_phase = Phase::Idle;
    std::vector<std::string> m_shortSources;
    std::string m_slowSource;
    double m_idleStallMs = 0;
    double m_convertStallMs = 0;
    double m_shortStallMs = 0;
    double m_slowOpenStallMs = 0;
    double m_cancelMs = -1;
};
}

wxIMPLEMENT_APP_CONSOLE(CStallBenchApp);
