// The list's status column changed from worker threads while the UI thread
// runs its events, and a worker that calls after the view has gone.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "filelist/ChildView.h"
#include "support/Files.h"
#include "support/Wx.h"

using testsupport::TestFolder;

TEST(FileStatusFromWorker, RunsOnTheUiThreadAndTheWorkerWaitsForIt)
{
    TestFolder files;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "list");
    auto* view = new CChildView;
    ASSERT_TRUE(view->Create(frame, wxID_ANY));
    const std::string a = files.File("a.wma", 1), b = files.File("b.wma", 1);
    view->AddFileToList(a);
    view->AddFileToList(b);

    std::atomic<bool> done{false};
    std::string seenByWorker;
    std::thread worker([&] {
        view->SetFileStatus(a, "Decoding ...");
        view->SetFileStatus(b, "Encoding ...");
        view->SetFileStatus(a, "Done.");
        // The worker went on only after the change was made on the UI
        // thread: reading the cell back (on the UI thread) shows it.
        view->UiCall()->RunAndWait([&] { seenByWorker = view->CellText(0, CChildView::kColumnStatus); });
        done = true;
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return done.load(); }));
    worker.join();

    EXPECT_EQ(seenByWorker, "Done.");
    EXPECT_EQ(view->CellText(0, CChildView::kColumnStatus), "Done.");
    EXPECT_EQ(view->CellText(1, CChildView::kColumnStatus), "Encoding ...");
    frame->Destroy();
    testsupport::Pump();
}

TEST(FileStatusFromWorker, AWaitingWorkerIsReleasedWhenTheViewGoes)
{
    TestFolder files;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "list");
    auto* view = new CChildView;
    ASSERT_TRUE(view->Create(frame, wxID_ANY));
    view->AddFileToList(files.File("a.wma", 1));
    const std::shared_ptr<CUiThreadCall> call = view->UiCall();

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        view->SetFileStatus(files.Missing("a.wma"), "Done.");
        returned = true;
    });
    // The worker is waiting for the UI thread, which does not run events;
    // the window closes under it.
    while (call->WaitingCalls() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame->Destroy();
    testsupport::Pump();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(call->IsClosed());

    // A call after the view has gone returns at once and runs nothing.
    bool ran = false;
    std::thread late([&] { EXPECT_FALSE(call->RunAndWait([&] { ran = true; })); });
    late.join();
    testsupport::Pump();
    EXPECT_FALSE(ran);
}
