// Help in the main window: the contents, F1 on what has the focus, and the
// context-help mode of Shift+F1, driven with real keys and clicks where the
// virtual display lets a test do so.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/cursor.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "frame/HelpTopics.h"
#include "platform/shell/ProgramPaths.h"
#include "settings/PPFileSettings.h"
#include "settings/PPOutputSettings.h"
#include "settings/SettingsSheet.h"
#include "support/Files.h"
#include "support/FrameFixture.h"

using testsupport::FrameTest;

namespace
{
class HelpTest : public FrameTest
{
protected:
    std::string Contents() const { return CMainFrame::InstalledHelpContents().string(); }
    std::string Topic(const std::string& anchor) const { return Contents() + "#" + anchor; }

    bool PointerIsQuestionArrow(wxWindow& window) const
    {
        return window.GetCursor().IsOk() && window.GetCursor().IsSameAs(CContextHelpMode::Pointer());
    }

    // Clicks the middle of a window with the real pointer.
    void ClickOn(wxWindow& window)
    {
        wxUIActionSimulator input;
        const wxRect rect = window.GetScreenRect();
        input.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
        testsupport::Settle(30);
        input.MouseClick();
    }

    void PressKey(int key, int modifiers = wxMOD_NONE)
    {
        wxUIActionSimulator input;
        input.Char(key, modifiers);
    }

    // The window has the keyboard (a window manager would give it on show).
    void FocusList()
    {
        m_frame->Raise();
        m_frame->m_wndView->SetFocus();
        ASSERT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() == m_frame->m_wndView; }));
    }
};
}

TEST(HelpPages, EveryCommandAndPaneHasItsAnchorOnceInEveryLanguage)
{
    std::vector<std::string> anchors = {help::kListPaneTopic,          help::kBrowserPaneTopic,
                                        help::kToolBarTopic,           help::kStatusBarTopic,
                                        CPPOutputSettings::kHelpTopic, CPPFileSettings::kHelpTopic};
    for (const help::CommandTopic& topic : help::CommandTopics())
        anchors.push_back(topic.anchor);

    const std::filesystem::path english = shell::ProgramDataPage("help", "index.html", "en");
    EXPECT_EQ(CMainFrame::InstalledHelpContents(), english) << "the tests run in English";
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream page;
        page << in.rdbuf();
        return page.str();
    };
    // Every id="..." of a page, in page order: a translation has the English
    // page's sections and topics, no fewer and no others.
    const auto ids = [](const std::string& text) {
        std::vector<std::string> found;
        for (auto at = text.find("id=\""); at != std::string::npos; at = text.find("id=\"", at + 1))
            found.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
        return found;
    };
    const std::vector<std::string> englishIds = ids(read(english));
    for (const char* language : {"en", "de", "fr", "es"})
    {
        SCOPED_TRACE(language);
        const std::filesystem::path contents = shell::ProgramDataPage("help", "index.html", language);
        if (std::string(language) != "en")
        {
            EXPECT_EQ(contents, english.parent_path() / language / "index.html");
        }
        ASSERT_TRUE(std::filesystem::is_regular_file(contents)) << contents;
        const std::string text = read(contents);
        EXPECT_EQ(ids(text), englishIds);

        const auto count = [&](const std::string& anchor) {
            const std::string attribute = "id=\"" + anchor + "\"";
            std::size_t found = 0;
            for (auto at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1))
                ++found;
            return found;
        };
        for (const std::string& anchor : anchors)
            EXPECT_EQ(count(anchor), 1u) << anchor;
    }

    // Each command and pane has a topic of its own.
    std::sort(anchors.begin(), anchors.end());
    EXPECT_EQ(std::adjacent_find(anchors.begin(), anchors.end()), anchors.end());
    // The commands of the menus and the toolbar are all there.
    for (int id : {32774, 32772, 32778, 32776, 32773, 32777, 32775, 57665, 59392, 59393, 57667, 57664, 57670})
        EXPECT_FALSE(help::TopicOfCommand(id).empty()) << id;
    EXPECT_TRUE(help::TopicOfCommand(57671).empty()) << "the default help is the contents";
}

TEST_F(HelpTest, HelpTopicsOpenTheContentsAndF1TheTopicOfTheFocus)
{
    EXPECT_EQ(m_frame->m_helpContents, CMainFrame::InstalledHelpContents());
    Command(57667);
    Command(57671);
    EXPECT_EQ(m_prompts->openedPages, (std::vector<std::string>{Contents(), Contents()}));

    FocusList();
    m_prompts->openedPages.clear();
    PressKey(WXK_F1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_prompts->openedPages.empty(); }));
    EXPECT_EQ(m_prompts->openedPages, std::vector<std::string>{Topic("list-pane")});

    // The Help button on the toolbar sends the same command; what has the
    // focus decides.
    struct Case
    {
        wxWindow* focus;
        const char* topic;
    };
    const Case cases[] = {
        {m_frame->m_wndView->m_wndList, "list-pane"},
        {m_frame->m_wndBrowser, "browser-pane"},
        {m_frame->m_wndStatusBar, "status-bar"},
        {nullptr, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(m_frame->TopicOfWindow(c.focus), c.topic);
    }
    m_frame->m_wndBrowser->SetFocus();
    testsupport::Settle(50);
    m_prompts->openedPages.clear();
    Command(57670);
    ASSERT_EQ(m_prompts->openedPages.size(), 1u);
    EXPECT_EQ(m_prompts->openedPages[0], Topic("browser-pane"));
    EXPECT_TRUE(m_prompts->messages.empty());
}

TEST_F(HelpTest, WithoutHelpPagesEveryHelpCommandSaysSo)
{
    m_frame->m_helpContents = std::filesystem::path(KESTRUNE_BINARY_DIR) / "no-help-here" / "index.html";
    for (int id : {57667, 57670, 57671})
        Command(id);
    Command(57669);
    Command(32774); // answered with its topic, which is missing too
    ASSERT_EQ(m_prompts->messages.size(), 4u);
    for (const std::string& message : m_prompts->messages)
        EXPECT_NE(message.find("No help is installed"), std::string::npos) << message;
    EXPECT_TRUE(m_prompts->openedPages.empty());
    EXPECT_EQ(m_prompts->fileDialogs, 0);
}

TEST_F(HelpTest, ShiftF1ThenAClickOnAPaneOpensThePanesTopic)
{
    // A file in the list: the click that asks about the list selects nothing.
    testsupport::TestFolder files;
    ASSERT_EQ(m_frame->AddFileToList(files.File("a.wma", 10)).outcome, CChildView::AddResult::kAdded);
    wxListCtrl* list = m_frame->m_wndView->m_wndList;
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    const wxPoint onRow = list->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2));
    wxWindow* underPointer = wxFindWindowAtPoint(onRow);
    ASSERT_NE(underPointer, nullptr);

    FocusList();
    PressKey(WXK_F1, wxMOD_SHIFT);
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_frame->InContextHelp(); }));
    EXPECT_TRUE(m_prompts->openedPages.empty()) << "the mode opens nothing by itself";
    EXPECT_TRUE(PointerIsQuestionArrow(*m_frame));
    EXPECT_TRUE(PointerIsQuestionArrow(*underPointer));
    EXPECT_TRUE(PointerIsQuestionArrow(*m_frame->m_wndToolBar));
    EXPECT_TRUE(PointerIsQuestionArrow(*m_frame->m_wndStatusBar));

    wxUIActionSimulator input;
    input.MouseMove(onRow);
    testsupport::Settle(30);
    input.MouseClick();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_prompts->openedPages.empty(); }));
    EXPECT_EQ(m_prompts->openedPages, std::vector<std::string>{Topic("list-pane")});
    EXPECT_FALSE(m_frame->InContextHelp()) << "one click, one topic";
    EXPECT_FALSE(m_frame->GetCursor().IsOk()) << "the pointer is back";
    EXPECT_FALSE(PointerIsQuestionArrow(*underPointer));
    testsupport::Settle(50);
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
    // The same click out of the mode selects the row.
    input.MouseClick();
    EXPECT_TRUE(testsupport::WaitFor([&] { return list->GetSelectedItemCount() == 1; }));
    EXPECT_EQ(m_prompts->openedPages.size(), 1u);

    // The other pane (the web page in it takes no click meanwhile) and the
    // status bar, each with a mode of its own.
    struct Case
    {
        wxWindow* window;
        const char* topic;
    };
    for (const Case& c : {Case{m_frame->m_wndBrowser, "browser-pane"}, Case{m_frame->m_wndStatusBar, "status-bar"}})
    {
        m_prompts->openedPages.clear();
        Command(57669);
        ASSERT_TRUE(m_frame->InContextHelp());
        ClickOn(*c.window);
        ASSERT_TRUE(testsupport::WaitFor([&] { return !m_prompts->openedPages.empty(); })) << c.topic;
        EXPECT_EQ(m_prompts->openedPages, std::vector<std::string>{Topic(c.topic)});
        EXPECT_FALSE(m_frame->InContextHelp());
    }
}

TEST_F(HelpTest, InContextHelpACommandOpensItsTopicInsteadOfRunning)
{
    struct Case
    {
        int id;
        const char* topic;
    };
    const Case cases[] = {
        {32774, "add-media-files"},
        {32772, "remove-selected"},
        {32776, "open-output-folder"},
        {32773, "convert-all"},
        {32775, "settings"},
        {59392, "view-tool-bar"},
        {57665, "exit"},
        {57664, "about"},
        {57670, "help"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.topic);
        m_prompts->openedPages.clear();
        Command(57669);
        ASSERT_TRUE(m_frame->InContextHelp());
        Command(c.id);
        EXPECT_EQ(m_prompts->openedPages, std::vector<std::string>{Topic(c.topic)});
        EXPECT_FALSE(m_frame->InContextHelp());
    }
    // None of them ran: no dialog, no question, no folder, the toolbar still
    // shown and the window still open.
    testsupport::Settle(50);
    ASSERT_TRUE(m_frame);
    EXPECT_EQ(m_prompts->fileDialogs, 0);
    EXPECT_TRUE(m_prompts->questions.empty());
    EXPECT_TRUE(m_prompts->openedFolders.empty());
    EXPECT_TRUE(m_frame->m_wndToolBar->IsShown());
    EXPECT_FALSE(m_frame->Conversion().IsConverting());

    // A real click on a toolbar button in the mode.
    m_prompts->openedPages.clear();
    Command(57669);
    // The Add button is the first on the toolbar.
    wxToolBar* tools = m_frame->m_wndToolBar;
    ASSERT_EQ(tools->GetToolByPos(0)->GetId(), 32774);
    wxUIActionSimulator input;
    input.MouseMove(tools->ClientToScreen(wxPoint(tools->GetToolSize().x / 2 + 2, tools->GetClientSize().y / 2)));
    testsupport::Settle(30);
    input.MouseClick();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_prompts->openedPages.empty(); }));
    EXPECT_EQ(m_prompts->openedPages, std::vector<std::string>{Topic("add-media-files")});
    EXPECT_EQ(m_prompts->fileDialogs, 0);
}

TEST_F(HelpTest, EscapeLeavesContextHelpAndCommandsRunAgain)
{
    FocusList();
    Command(57669);
    ASSERT_TRUE(m_frame->InContextHelp());
    PressKey(WXK_ESCAPE);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_frame->InContextHelp(); }));
    EXPECT_FALSE(m_frame->GetCursor().IsOk());
    EXPECT_TRUE(m_prompts->openedPages.empty());

    Command(32774);
    EXPECT_EQ(m_prompts->fileDialogs, 1) << "the command runs as usual";
    ClickOn(*m_frame->m_wndBrowser);
    testsupport::Settle(100);
    EXPECT_TRUE(m_prompts->openedPages.empty()) << "a click is a click again";
}

// F1 in the modal settings sheet opens the help at the page in front.
TEST_F(HelpTest, F1InTheSettingsOpensThePagesTopic)
{
    bool acted = false;
    m_frame->CallAfter([&] {
        CSettingsSheet* sheet = testsupport::OpenModal<CSettingsSheet>();
        ASSERT_NE(sheet, nullptr) << "the sheet is not open";
        acted = true;
        for (int page : {0, 1})
        {
            sheet->GetBookCtrl()->SetSelection(page);
            wxKeyEvent f1(wxEVT_CHAR_HOOK);
            f1.m_keyCode = WXK_F1;
            f1.SetEventObject(sheet);
            sheet->GetEventHandler()->ProcessEvent(f1);
        }
        sheet->EndModal(wxID_CANCEL);
    });
    Command(32775);
    EXPECT_TRUE(acted);
    EXPECT_EQ(m_prompts->openedPages, (std::vector<std::string>{Topic("output-page"), Topic("files-page")}));
}
