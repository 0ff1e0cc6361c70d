// "Convert all" in the real window: rows, progress dialog, Cancel and closing
// the window while a file is encoded.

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
