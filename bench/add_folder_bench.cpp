// How long the window's UI thread is held up while a dropped folder of
// 10,000 files is searched and listed:
//
//   xvfb-run -a add_folder_bench
//
// Makes a tree of 100 album folders with 100 small files each (and a picture
// in each, which is left out), drops the tree on the list of the real main
// window and runs a 10 ms timer. After two seconds of an idle window (its
// longest gap is printed too), drops the tree on the list and prints the time
// until every file is listed, the longest gap between two ticks meanwhile,
// and its ratio to the goal of 100 ms (under 1 meets it).

#include "bench/BenchSupport.h"
#include "frame/MainFrame.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdio>
#include <fstream>

namespace
{
using namespace bench;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

class CAddFolderBenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        m_dir = fs::temp_directory_path() / "kestrune-add-folder-bench";
        fs::remove_all(m_dir);
        for (int folder = 0; folder < kFolders; ++folder)
        {
            const fs::path album =
                m_dir / "Music" / ("Artist " + std::to_string(folder / 10)) / ("Album " + std::to_string(folder));
            fs::create_directories(album);
            std::ofstream(album / "cover.jpg") << "picture";
            for (int file = 0; file < kFilesPerFolder; ++file)
                std::ofstream(album / (std::to_string(file) + " Song.wma")) << "sound";
        }

        m_frame = new CMainFrame;
        if (!m_frame->Create())
        {
            std::fprintf(stderr, "add_folder_bench: cannot make the main window\n");
            return false;
        }
        m_frame->Show();

        m_timer.Bind(wxEVT_TIMER, &CAddFolderBenchApp::OnTick, this);
        m_idleStart = Clock::now();
        m_stall.Restart();
        m_timer.Start(kUiTickMs);
        return true;
    }

private:
    void OnTick(wxTimerEvent&)
    {
        const auto now = Clock::now();
        const double gapMs = m_stall.Tick(now);
        if (m_start == Clock::time_point{})
        {
            m_idleStallMs = std::max(m_idleStallMs, gapMs);
            if (Seconds(now - m_idleStart) >= 2.0)
            {
                m_start = Clock::now();
                m_frame->m_wndView->AddDroppedPaths({(m_dir / "Music").string()});
                m_stall.Restart();
            }
            return;
        }
        m_stallMs = std::max(m_stallMs, gapMs);
        if (m_frame->m_wndView->IsAddingDroppedFiles())
            return;
        m_timer.Stop();
        std::printf("listed %d of %d files in %.2f s\n", m_frame->m_wndView->RowCount(), kFolders * kFilesPerFolder,
                    Seconds(now - m_start));
        std::printf("longest UI stall, idle window: %6.1f ms\n", m_idleStallMs);
        std::printf("longest UI stall while adding: %6.1f ms (goal: under %.0f ms)\n", m_stallMs, kUiStallGoalMs);
        std::printf("ratio (stall / goal): %.3f\n", m_stallMs / kUiStallGoalMs);
        m_frame->Close(true);
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    CMainFrame* m_frame = nullptr;
    wxTimer m_timer;
    StallClock m_stall;
    Clock::time_point m_idleStart, m_start;
    double m_idleStallMs = 0;
    double m_stallMs = 0;
};
}

wxIMPLEMENT_APP_CONSOLE(CAddFolderBenchApp);
