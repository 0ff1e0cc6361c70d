// Files and folders dropped on the list of the real window. No file manager
// runs under the virtual display, so the list's own drop target is handed
// the drop as the toolkit would hand it.

#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/statusbr.h>

#include "support/Files.h"
#include "support/FrameFixture.h"

#include <filesystem>

using namespace testsupport;

namespace
{
class DropFilesTest : public FrameTest
{
protected:
    void Drop(const std::vector<std::string>& paths)
    {
        auto* target = dynamic_cast<wxFileDropTarget*>(m_frame->m_wndView->m_wndList->GetDropTarget());
        ASSERT_NE(target, nullptr) << "the list takes dropped files";
        wxArrayString names;
        for (const std::string& path : paths)
            names.Add(wxString::FromUTF8(path));
        EXPECT_TRUE(target->OnDropFiles(10, 10, names));
    }

    bool AllAdded()
    {
        return WaitFor([&] { return !m_frame->m_wndView->IsAddingDroppedFiles(); }, 20000);
    }

    // "path relative to the test folder [subfolder] size status" per row.
    std::vector<std::string> Rows()
    {
        IConversionRows& host = *m_frame->m_wndView;
        std::vector<std::string> rows;
        for (int row = 0; row < host.GetRowCount(); ++row)
            rows.push_back(std::filesystem::path(host.GetRowPath(row)).lexically_relative(m_files.Root()).string() +
                           " [" + host.GetRowSubfolder(row) + "] " +
                           m_frame->m_wndView->CellText(row, CChildView::kColumnSize) + " " +
                           m_frame->m_wndView->CellText(row, CChildView::kColumnStatus));
        return rows;
    }

    TestFolder m_files;
};
}

TEST_F(DropFilesTest, ADroppedTreeAddsItsMediaFilesWithTheirSubfolders)
{
    namespace fs = std::filesystem;
    const std::string listed = m_files.File("Music/Artist/Album/02 Song.wma", 4000);
    ASSERT_EQ(m_frame->AddFileToList(listed).outcome, CChildView::AddResult::kAdded);

    m_files.File("Music/Artist/Album/01 Intro.wma", 2000);
    m_files.File("Music/Artist/Album/cover.jpg", 10);
    m_files.File("Music/Artist/Live/set.MP3", 3000);
    m_files.File("Music/top.flac", 1000);
    m_files.File("Music/readme.txt", 10);
    const fs::path music = m_files.Root() / "Music";
    fs::create_directory_symlink("..", music / "Artist" / "up"); // loops back to Music
    fs::create_symlink("self.ogg", music / "self.ogg");          // cannot be opened
    const std::string loose = m_files.File("loose.bin", 5000);   // a file is taken as it is

    Drop({music.string()});
    Drop({loose, listed});
    ASSERT_TRUE(AllAdded());

    const std::vector<std::string> expected = {
        "Music/Artist/Album/02 Song.wma [] 4 Wait",
        "Music/Artist/Album/01 Intro.wma [Artist/Album] 2 Wait",
        "Music/Artist/Live/set.MP3 [Artist/Live] 3 Wait",
        "Music/top.flac [] 1 Wait",
        "loose.bin [] 5 Wait",
    };
    EXPECT_EQ(Rows(), expected);
    ASSERT_EQ(m_prompts->messages.size(), 1u);
    EXPECT_EQ(
        m_prompts->messages[0].rfind("This file could not be added:\n\n" + (music / "self.ogg").string() + ": ", 0), 0u)
        << m_prompts->messages[0];
    EXPECT_EQ(m_frame->m_wndStatusBar->GetStatusText().utf8_string(), "1 media file added");

    // A file added again by itself no longer carries the folder's subfolder.
    m_frame->m_wndView->DeleteRow(1);
    ASSERT_EQ(m_frame->AddFileToList((music / "Artist" / "Album" / "01 Intro.wma").string()).outcome,
              CChildView::AddResult::kAdded);
    EXPECT_EQ(Rows().back(), "Music/Artist/Album/01 Intro.wma [] 2 Wait");
}

TEST_F(DropFilesTest, ClosingTheWindowWhileAFolderIsSearchedEndsTheSearch)
{
    for (int i = 0; i < 3000; ++i)
        m_files.File("big/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".mp3");
    Drop({(m_files.Root() / "big").string()});
    EXPECT_TRUE(m_frame->m_wndView->IsAddingDroppedFiles());
    m_frame->Destroy();
    Pump();
    EXPECT_FALSE(m_frame);
    // The search thread finds the window gone and ends without touching it;
    // a sanitizer build would catch it otherwise.
    Settle(200);
}
