// SIGTERM, SIGINT and SIGHUP close the real program as its close box does:
// a batch under way is cancelled, nothing is left behind, the exit is clean.

#include <csignal>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "app/SignalClose.h"
#include "frame/MainFrame.h"
#include "settings/OutputSettings.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"
#include "support/Wx.h"

namespace
{
using namespace testsupport;

// What the folder holds, less the files in which the tests' programs'
// output is captured.
std::set<fs::path> Entries(const fs::path& dir)
{
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("program.", 0) != 0)
            entries.insert(entry.path());
    return entries;
}

// Waits until the program handles the signal itself: before that, the
// signal's default action would end it on the spot. False after 60 s.
bool WaitUntilCaught(const RunningProgram& program, int signal)
{
    const fs::path status = "/proc/" + std::to_string(program.Pid()) + "/status";
    for (int i = 0; i < 6000; ++i)
    {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0)
                return true;
        }
        ::usleep(10 * 1000);
    }
    return false;
}

// Waits for the program to end; a program that does not end is killed by
// the alarm, which fails the test instead of hanging it.
Outcome WaitWithDeadline(RunningProgram& program)
{
    ::alarm(120);
    Outcome outcome = program.Wait();
    ::alarm(0);
    return outcome;
}
}

TEST(SignalClose, EachSignalClosesTheIdleWindowCleanly)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        const fs::path dir = TestFolder("signal-idle").Root();
        RunningProgram vornal(BuiltProgram("vornal"), {});
        ASSERT_TRUE(WaitUntilCaught(vornal, signal));
        vornal.Signal(signal);
        const Outcome outcome = WaitWithDeadline(vornal);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    }
}

TEST(SignalClose, SigtermDuringAnEncodeCancelsCleansUpAndExits)
{
    OutputSettings settings;
    settings.m_nFolderChoose = 0; // the output beside its source
    ASSERT_TRUE(settings.Save());

    const fs::path dir = TestFolder("signal-batch").Root();
    const fs::path songs = dir / "songs";
    fs::create_directories(songs);
    const fs::path source = songs / "long.wma";
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ac", "2", "-c:a", "wmav2", source.string()}));
    const fs::path tmp = std::getenv("TMPDIR");
    const std::set<fs::path> tmpBefore = Entries(tmp);
    const auto sourceBytes = ReadFile(source);
    const std::set<fs::path> songsBefore = Entries(songs);

    RunningProgram vornal(BuiltProgram("vornal_signal_child"), {source.string()});
    ASSERT_TRUE(vornal.WaitForOutput("encoding\n", 60000)) << "the encode never began";
    vornal.Signal(SIGTERM);
    const Outcome outcome = WaitWithDeadline(vornal);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Entries(tmp), tmpBefore) << "a temporary file was left";
    EXPECT_EQ(ReadFile(source), sourceBytes);
    EXPECT_EQ(Entries(songs), songsBefore) << "an output, whole or partial, was left beside the source";
}

TEST(SignalClose, AnOpenDialogIsEndedFirstAndTheWindowClosesAfterIt)
{
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->Create());
    frame->Show();
    wxWeakRef<wxWindow> window(frame);
    CSignalClose closer(frame);

    auto* dialog = new wxDialog(frame, wxID_ANY, "Settings");
    dialog->CallAfter([&] { closer.OnCloseSignal(); });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    // Not closed while the dialog's loop ran: closing it under the dialog
    // would destroy the dialog from inside its own loop.
    EXPECT_TRUE(window.get() != nullptr && !window->IsBeingDeleted());
    dialog->Destroy();

    EXPECT_TRUE(testsupport::WaitFor([&] { return window.get() == nullptr; }, 10000)) << "the window stayed open";
    if (window)
        window->Destroy();
    testsupport::Pump();
}
