// "Convert all" in the real window: rows, progress dialog, Cancel and closing
// the window while a file is encoded.

#include <chrono>
#include <thread>

#include "frame/ProgressDlg.h"
#include "settings/OutputSettings.h"
#include "support/Files.h"
#include "support/FrameFixture.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

using testsupport::FrameTest;
using testsupport::TestFolder;
using testsupport::WaitFor;

namespace
{
namespace fs = std::filesystem;

constexpr int kConvertAll = 32773;
constexpr int kCancel = 32777;

std::string Wma(const TestFolder& folder, const std::string& name, int seconds)
{
    const fs::path file = folder / name;
    EXPECT_TRUE(testsupport::MakeWma(file, seconds));
    return file.string();
}

class ConversionWindowTest : public FrameTest
{
protected:
    void SetUp() override
    {
        OutputSettings settings;
        settings.m_nFolderChoose = 0;
        settings.Save();
        FrameTest::SetUp();
    }

    std::string Status(const std::string& path) const
    {
        const long row = m_frame->m_wndView->FindRow(path);
        return row < 0 ? std::string() : m_frame->m_wndView->CellText(row, CChildView::kColumnStatus);
    }
};
}

TEST_F(ConversionWindowTest, ConvertAllRunsEveryRowToDone)
{
    TestFolder folder;
    const std::string a = Wma(folder, "a.wma", 2), bad = folder.File("bad.wma", 100), c = Wma(folder, "c.wma", 2);
    for (const auto& file : {a, bad, c})
        ASSERT_EQ(m_frame->AddFileToList(file).outcome, CChildView::AddResult::kAdded);

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));

    EXPECT_EQ(Status(a), "Done.");
    EXPECT_EQ(Status(bad).rfind("Failed: ", 0), 0u) << Status(bad);
    EXPECT_EQ(Status(c), "Done.");
    EXPECT_TRUE(fs::exists(folder.Root() / "a_out.mp3"));
    EXPECT_TRUE(fs::exists(folder.Root() / "c_out.mp3"));
    EXPECT_FALSE(m_frame->m_dlgProgress->IsShown());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

// The encoder reports its progress and goes on: a window that runs no events
// for a second does not hold it up. The file is encoded to its end while the
// UI thread stands still, as the encoder's own reports show.
TEST_F(ConversionWindowTest, AStalledWindowDoesNotHoldUpTheEncode)
{
    TestFolder folder;
    const std::string song = Wma(folder, "long.wma", 60);
    m_frame->AddFileToList(song);
    const CProgressDlg& dlg = *m_frame->m_dlgProgress;
    const auto encoding = [&] {
        const CProgressDlg::Report report = dlg.LatestReport();
        return report.shown && report.pos > report.low && report.pos < report.high;
    };

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor(encoding, 60000));

    // The stall: no events run for at least a second, and for as long as the
    // encode takes when that is longer.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool ended = false;
    while (Clock::now() - start < std::chrono::seconds(1) ||
           (!ended && Clock::now() - start < std::chrono::seconds(30)))
    {
        const CProgressDlg::Report report = dlg.LatestReport();
        // The encoder hides its view when it has encoded the last chunk.
        ended = !report.shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ended) << "the encode waited for the window";

    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    EXPECT_EQ(Status(song), "Done.");
    EXPECT_FALSE(dlg.IsShown());
}

TEST_F(ConversionWindowTest, CancelDuringEncodePutsTheRowBackToWait)
{
    TestFolder folder;
    const std::string song = Wma(folder, "long.wma", 60);
    m_frame->AddFileToList(song);

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return Status(song) == "Encoding ..."; }, 60000));
    Command(kCancel);
    EXPECT_EQ(Status(song), "Wait");
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    EXPECT_EQ(Status(song), "Wait");
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionWindowTest, ClosingDuringAnEncodeCancelsThenCloses)
{
    TestFolder folder;
    const std::string song = Wma(folder, "long.wma", 60);
    m_frame->AddFileToList(song);

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return Status(song) == "Encoding ..."; }, 60000));
    m_frame->Close();
    // The close waits for the worker without holding up the window.
    ASSERT_TRUE(WaitFor([&] { return !m_frame; }, 60000));
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}
