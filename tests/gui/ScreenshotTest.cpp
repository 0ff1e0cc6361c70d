// A picture of the main window with three files listed, kept as a build
// artifact (<build>/artifacts/main-window.png) for people to look at; not
// compared with anything.

#include <filesystem>

#include "support/Files.h"
#include "support/FrameFixture.h"

using testsupport::FrameTest;
using testsupport::TestFolder;

TEST_F(FrameTest, ScreenshotOfTheMainWindowWithThreeFiles)
{
    TestFolder files;
    const std::string first = files.File("Music/Album/01 Morning.wma", 4'321'000);
    const std::string second = files.File("Music/Album/02 Noon.wmv", 23'456'789);
    const std::string third = files.File("Music/Singles/Evening.mp3", 987'654);
    m_prompts->chosenFiles = std::vector<std::string>{first, second, third};
    Command(32774);
    ASSERT_EQ(m_frame->m_wndView->RowCount(), 3);
    m_frame->m_wndView->SetRowState(0, {RowState::Step::Done});
    m_frame->m_wndView->SetRowState(1, {RowState::Step::Encoding});
    m_frame->m_wndView->m_wndList->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->SetPosition(wxPoint(20, 20));
    m_frame->SetClientSize(wxSize(800, 520));
    m_frame->Raise();
    testsupport::Settle(500);

    // The whole window as the screen shows it: menu, toolbar, panes, status.
    ASSERT_TRUE(testsupport::SaveArtifact(testsupport::Screenshot(*m_frame), "main-window.png"));
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(KESTRUNE_BINARY_DIR) / "artifacts" / "main-window.png"),
              1000u);
}
