// The progress dialog driven from a worker thread, as the encoder drives it.

#include <atomic>
#include <thread>

#include <wx/display.h>

#include "frame/ProgressDlg.h"
#include "support/FrameFixture.h"

using testsupport::FrameTest;

namespace
{
// A worker that runs a list of steps, stopping after each until the test
// lets it go on, so the test can look at the dialog between steps.
class SteppedWorker
{
public:
    explicit SteppedWorker(std::vector<std::function<void()>> steps) : m_steps(std::move(steps))
    {
        m_thread = std::thread([this] {
            for (std::size_t i = 0; i < m_steps.size(); ++i)
            {
                while (m_allowed.load() <= static_cast<int>(i))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_steps[i]();
                m_done = static_cast<int>(i) + 1;
            }
        });
    }
    ~SteppedWorker()
    {
        m_allowed = static_cast<int>(m_steps.size());
        if (m_thread.joinable())
            m_thread.join();
    }

    // Lets the next step run and waits, running UI events, until it is done.
    bool Step()
    {
        const int target = ++m_allowed;
        return testsupport::WaitFor([&] { return m_done.load() >= target; });
    }

private:
    std::vector<std::function<void()>> m_steps;
    std::atomic<int> m_allowed{0};
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

wxPoint Centre(const wxRect& rect)
{
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

void ExpectNear(wxPoint a, wxPoint b)
{
    EXPECT_LE(std::abs(a.x - b.x), 2) << a.x << " vs " << b.x;
    EXPECT_LE(std::abs(a.y - b.y), 2) << a.y << " vs " << b.y;
}
}

TEST_F(FrameTest, ProgressDialogDrivenFromAWorkerThread)
{
    CProgressDlg* dlg = m_frame->m_dlgProgress;
    IProgressView& view = *dlg;
    EXPECT_FALSE(dlg->IsShown()) << "hidden until the first encode";

    SteppedWorker worker({
        [&] {
            view.Show();
            view.CenterWindow();
            view.SetRange(0, 8'000'000'000ULL);
        },
        [&] {
            view.SetPos(2'000'000'000ULL);
            view.SetText("Encode MP3 file 25% completed, please wait ...");
        },
        [&] {
            view.SetPos(8'000'000'000ULL);
            view.SetText("Encode MP3 file 100% completed, please wait ...");
        },
        [&] { view.Hide(); },
        [&] {
            view.Show();
            view.SetRange(0, 100);
        },
        // A file that ends and the next that starts before the window looks.
        [&] {
            view.SetPos(100);
            view.SetText("Encode MP3 file 100% completed, please wait ...");
            view.Hide();
            view.Show();
            view.SetRange(0, 50);
        },
    });
    // The worker's calls return at once; the window shows them when it gets
    // to them.
    const auto step = [&] { return worker.Step() && testsupport::WaitFor([&] { return dlg->ShowsLatestReport(); }); };

    ASSERT_TRUE(step());
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->GetBarValue(), 0);
    ExpectNear(Centre(dlg->GetScreenRect()), Centre(m_frame->GetScreenRect()));

    ASSERT_TRUE(step());
    EXPECT_EQ(dlg->GetText(), "Encode MP3 file 25% completed, please wait ...");
    EXPECT_EQ(dlg->GetBarValue(), CProgressDlg::kBarSteps / 4) << "a range past 32 bits still shows its fraction";

    ASSERT_TRUE(step());
    EXPECT_EQ(dlg->GetBarValue(), CProgressDlg::kBarSteps);

    ASSERT_TRUE(step());
    EXPECT_FALSE(dlg->IsShown());

    // The next file starts at 0 with no text of the file before.
    ASSERT_TRUE(step());
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->GetBarValue(), 0);
    EXPECT_EQ(dlg->GetText(), "");

    ASSERT_TRUE(step());
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->GetBarValue(), 0);
    EXPECT_EQ(dlg->GetText(), "");
}

TEST_F(FrameTest, ProgressDialogIsCentredOnTheScreenWhenTheMainWindowIsHidden)
{
    CProgressDlg* dlg = m_frame->m_dlgProgress;
    m_frame->Hide();
    testsupport::Pump();
    dlg->Show();
    dlg->CenterWindow();
    testsupport::Settle(50);
    const wxRect area = wxDisplay(0u).GetClientArea();
    ExpectNear(Centre(dlg->GetScreenRect()), Centre(area));
    dlg->Hide();
}

TEST_F(FrameTest, EnterAndEscapeOnlyHideTheProgressDialog)
{
    CProgressDlg* dlg = m_frame->m_dlgProgress;
    for (int key : {WXK_ESCAPE, WXK_RETURN, WXK_NUMPAD_ENTER})
    {
        dlg->Show();
        dlg->SetText("Encode MP3 file 50% completed, please wait ...");
        wxKeyEvent press(wxEVT_CHAR_HOOK);
        press.m_keyCode = key;
        press.SetEventObject(dlg);
        dlg->ProcessWindowEvent(press);
        EXPECT_FALSE(dlg->IsShown()) << key;
        EXPECT_TRUE(m_frame) << "the dialog still exists";
    }
    // It comes back for the next file.
    dlg->Show();
    EXPECT_TRUE(dlg->IsShown());
    dlg->Hide();
}

TEST_F(FrameTest, ReportsOnTheirWayOrMadeAfterTheWindowHasGoneReachNothing)
{
    std::shared_ptr<IProgressView> view = m_frame->m_dlgProgress->ViewForWorker();
    // An update of the dialog is queued for the UI thread as the window goes.
    std::thread([&] {
        view->Show();
        view->SetText("Encode MP3 file 10% completed, please wait ...");
    }).join();
    EXPECT_FALSE(m_frame->m_dlgProgress->ShowsLatestReport());
    m_frame->Destroy();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_frame; }));
    // The worker goes on reporting; nothing waits and nothing is shown.
    std::thread([&] {
        view->SetPos(5);
        view->Hide();
    }).join();
    testsupport::Pump();
}
