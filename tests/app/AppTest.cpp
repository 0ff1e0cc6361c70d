// The application: its About box, its icon, and starting with and without a display.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/weakref.h>

#include "app/AboutDlg.h"
#include "app/vornalApp.h"
#include "frame/FramePictures.h"
#include "frame/MainFrame.h"
#include "res/Version.h"
#include "support/Programs.h"
#include "support/Wx.h"

// Covers the About box, the icon and startup at three levels: windows built directly under the
// test's own application object, the built program run as a separate process, and the program's
// application object run inside the test through ProgramApp. Windows are shown for real, so checks
// that depend on events wait for them or queue their answer before a modal loop begins. Destroy()
// only schedules a frame's deletion, so Pump() follows it to let that finish before the next test.
TEST(AboutBox, ShowsNameVersionCopyrightAndOk)
{
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->Create());
    frame->Show();
    {
        // The dialog lives on the stack inside this block so that it is gone before its parent
        // frame is destroyed; a frame deletes its remaining children, which must not include a
        // stack object.
        CAboutDlg about(frame);
        EXPECT_EQ(about.GetTitle(), "About");
        EXPECT_EQ(about.GetParent(), frame);
        const std::vector<wxString> lines = about.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Kestrune");
        EXPECT_EQ(lines[1], wxString("Version ") + res::kVersion);
        EXPECT_TRUE(lines[2].StartsWith("Copyright")) << lines[2];
        EXPECT_NE(lines[3].Lower().Find("rights reserved"), wxNOT_FOUND) << lines[3];
        ASSERT_NE(about.m_pIcon, nullptr);
        EXPECT_TRUE(about.m_pIcon->GetBitmap().IsOk());
        auto* ok = about.FindWindow(wxID_OK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetLabel(), "OK");
        // With no Cancel button, Escape has to map to OK to close the box.
        EXPECT_EQ(about.GetEscapeId(), wxID_OK);

        // Modal until OK: end it from inside its own loop, as a click would.
        about.CallAfter([&about] { about.EndModal(wxID_OK); });
        EXPECT_EQ(about.ShowModal(), wxID_OK);
    }
    frame->Destroy();
    testsupport::Pump();
}

TEST(AppIcon, DrawnInEachSizeWithATransparentBackground)
{
    const wxIconBundle bundle = AppIconBundle();
    for (int size : {16, 32, 48, 128})
    {
        // FALLBACK_NONE makes a missing size yield an invalid icon instead of a neighbouring size,
        // so each size must really be in the bundle.
        const wxIcon icon = bundle.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
        const res::Picture picture = res::DrawAppIcon(size);
        EXPECT_EQ(picture.rgba[3], 0) << "corner is transparent at " << size;
        // Some light blue (the drive) and some green (the arrow).
        int blue = 0, green = 0;
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        {
            const int r = picture.rgba[i], g = picture.rgba[i + 1], b = picture.rgba[i + 2];
            // Mostly transparent pixels count for neither colour.
            if (picture.rgba[i + 3] < 200)
                continue;
            // Each comparison adds 0 or 1. A pixel of (100, 180, 230) counts as blue; none counts
            // twice, because blue needs b above 200 and green needs b below 100.
            blue += b > 200 && r < b && g > r;
            green += g > 150 && r < 100 && b < 100;
        }
        // The thresholds grow with the area, in whole numbers: at size 16, 256 / 20 = 12 and 256 /
        // 40 = 6, so at least 13 blue and 7 green pixels are needed.
        EXPECT_GT(blue, size * size / 20) << size;
        EXPECT_GT(green, size * size / 40) << size;
    }
}

TEST(Startup, WithoutADisplayTheProgramSaysSoAndFails)
{
    const testsupport::Outcome run = testsupport::RunProgram(
        "env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", testsupport::BuiltProgram("vornal"), "some-file.wma"});
    const std::string output = run.out + run.err;
    // Together the two status checks demand an ordinary exit with a failure code; a negative
    // status is reported as a crash.
    ASSERT_GE(run.status, 0) << "it must end, not crash: " << output;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(output.find("cannot open a display"), std::string::npos) << output;
}

TEST(Startup, RemovesTheTemporaryFilesThatAKilledRunLeft)
{
    namespace fs = std::filesystem;
    const fs::path tmp = std::getenv("TMPDIR");
    // A run whose process is gone: its lock file is there, and nobody holds it.
    const std::string tag = "kestrune-" + std::string(32, 'e');
    // The first two share the run's tag and must go; the third lacks it and must survive the
    // cleanup.
    const fs::path wav = tmp / (tag + "-1.wav"), lock = tmp / (tag + ".lock"), stranger = tmp / "stranger.wav";
    for (const fs::path& file : {wav, lock, stranger})
        std::ofstream(file) << "RIFF";

    std::string program = KESTRUNE_BINARY_DIR "/bin/vornal";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // Passing environ gives the child the same TMPDIR, so it looks in the folder seeded above.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(wav) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The started program does not end by itself here, so it is killed, and waitpid() then reaps
    // it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(stranger));
}

namespace
{
// The program's own application object in place of the test's, started as
// the program starts it (OnInit), with the command line given.
class ProgramApp
{
public:
    // Remembers the test's application object before the new one replaces it. The argv pointers
    // refer to the strings in m_arguments, which must therefore stay unchanged; the closing null
    // is not counted, so one argument gives argc 1 and two entries.
    explicit ProgramApp(std::vector<std::string> arguments) : m_arguments(std::move(arguments))
    {
        testsupport::Pump();
        m_previous = wxTheApp;
        m_app = new CvornalApp; // becomes wxTheApp
        for (std::string& argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        m_app->argc = static_cast<int>(m_arguments.size());
        m_app->argv.Init(m_app->argc, m_argv.data());
    }

    // The frame goes first, while its own application object is still installed to process the
    // deletion.
    ~ProgramApp()
    {
        if (m_frame)
            m_frame->Destroy();
        testsupport::Pump();
        // The application object's destructor forgets the instance, whichever
        // it is: put the test's back afterwards.
        delete m_app;
        wxApp::SetInstance(m_previous);
    }

    // Runs only the initialisation, no main loop, so callers must drive events themselves, for
    // example with WaitFor().
    bool Start()
    {
        if (!m_app->CallOnInit())
            return false;
        m_frame = dynamic_cast<CMainFrame*>(m_app->GetTopWindow());
        return m_frame != nullptr;
    }

    CvornalApp& App() { return *m_app; }
    CMainFrame* Frame() { return m_frame; }

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    wxApp* m_previous = nullptr;
    CvornalApp* m_app = nullptr;
    // Becomes null when the frame is destroyed, so the destructor never touches a frame that has
    // already gone.
    wxWeakRef<CMainFrame> m_frame;
};
}

TEST(Startup, WithADisplayFileNamesOnTheCommandLineLeaveTheListEmpty)
{
    testsupport::TestFolder files;
    const std::string song = files.File("song.wma", 4000);
    const std::string other = files.File("other file.mp3", 4000);
    ProgramApp program({"vornal", song, other, "--bitrate", "128", "missing.wma"});
    ASSERT_TRUE(program.Start()) << "unknown arguments must not stop the program";
    ASSERT_TRUE(testsupport::WaitFor([&] { return program.Frame()->IsShownOnScreen(); }));
    // Leaves time for a row added late to show up before the list is checked.
    testsupport::Settle(50);
    EXPECT_EQ(program.Frame()->m_wndView->RowCount(), 0);
    EXPECT_EQ(program.Frame()->GetTitle(), "Kestrune");
}

TEST(AboutBox, HelpAboutFromTheMenuOpensItThroughTheApplication)
{
    ProgramApp program({"vornal"});
    ASSERT_TRUE(program.Start());
    CMainFrame* frame = program.Frame();
    ASSERT_TRUE(testsupport::WaitFor([&] { return frame->IsShownOnScreen(); }));

    // The frame leaves the command to the application object, which shows
    // the About box modally over the main window; OK ends it.
    bool shown = false;
    // Queues itself again until the box is modal, since EndModal() is valid only then. It captures
    // locals by reference, itself included, so they must outlive the last queued call.
    std::function<void()> answer = [&] {
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* about = dynamic_cast<CAboutDlg*>(window);
            if (about == nullptr || !about->IsModal())
                continue;
            shown = true;
            EXPECT_EQ(about->GetParent(), frame);
            EXPECT_EQ(about->Lines().at(0), "Kestrune");
            about->EndModal(wxID_OK);
            return;
        }
        frame->CallAfter(answer);
    };
    // Must be queued before the menu command: SendEvent() returns only after the modal box closes,
    // and this call is what closes it.
    frame->CallAfter(answer);

    wxMenuBar* bar = frame->GetMenuBar();
    wxMenu* helpMenu = bar->GetMenu(bar->FindMenu("Help"));
    ASSERT_NE(helpMenu, nullptr);
    ASSERT_NE(helpMenu->FindItem(57664), nullptr);
    EXPECT_TRUE(helpMenu->SendEvent(57664));
    EXPECT_TRUE(shown);
}

TEST(AboutBox, TheMainWindowItselfLeavesAboutToTheApplication)
{
    // Under an application object that does not handle it, the command
    // reaches no handler.
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->Create());
    wxCommandEvent about(wxEVT_MENU, 57664);
    about.SetEventObject(frame);
    // An unhandled command travels from the frame on to the application object, so false means
    // that neither took it.
    EXPECT_FALSE(frame->ProcessWindowEvent(about));
    frame->Destroy();
    testsupport::Pump();
}
