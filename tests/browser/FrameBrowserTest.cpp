// The browser pane and the settings sheet inside the real main window: the
// start page in the lower pane, Back and Forward enabled as the history
// allows, the Settings command, and a picture of the whole window.

#include <filesystem>

#include <wx/choice.h>

#include "browser/StartPage.h"
#include "settings/OutputSettings.h"
#include "settings/PPOutputSettings.h"
#include "settings/SettingsSheet.h"
#include "support/Files.h"
#include "support/FrameFixture.h"
#include "support/IsolatedEnvironment.h"

using testsupport::FrameTest;
using testsupport::RuleEnables;

namespace
{
// Stop and Refresh have no enable rule: nobody disables them.
bool HasRule(CMainFrame& frame, int id)
{
    wxUpdateUIEvent event(id);
    event.SetEventObject(&frame);
    frame.ProcessWindowEvent(event);
    return event.GetSetEnabled();
}

class FrameBrowserTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        ASSERT_NE(Control(), nullptr) << "the web engine is not available";
        Control()->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
            m_loaded.push_back(event.GetURL());
            event.Skip();
        });
    }

    wxWebView* Control() { return m_frame->m_wndBrowser->m_browser.GetControl(); }

    // Waits until the page whose address ends in `page` has finished loading
    // `count` times (counted from the start), and the reports about it have
    // reached the frame.
    bool WaitForLoaded(const wxString& page, std::size_t count = 1)
    {
        const bool loaded = testsupport::WaitFor(
            [&] {
                // The start page may have loaded while the window was
                // being shown, before the test listened.
                const bool startPageShown = Control()->GetCurrentURL() == StartPageUrl() &&
                                            Control()->GetCurrentTitle() == "Kestrune" && !Control()->IsBusy();
                std::size_t seen = page == "/home/index.html" && startPageShown ? 1 : 0;
                for (const wxString& url : m_loaded)
                    seen += url.EndsWith(page) ? 1 : 0;
                return seen >= count;
            },
            20000);
        testsupport::Settle(50);
        return loaded;
    }

    void Report(int command, long enable)
    {
        wxCommandEvent change(WM_BROWSERCMDSTATE);
        change.SetInt(command);
        change.SetExtraLong(enable);
        m_frame->ProcessWindowEvent(change);
    }

    std::vector<wxString> m_loaded;
};

// Answers the settings sheet's folder chooser.
class NoFolderPrompts : public ISettingsPrompts
{
public:
    std::optional<std::string> ChooseFolder(wxWindow*, const std::string&) override { return std::nullopt; }
    void ShowError(wxWindow*, const std::string&) override {}
};
}

TEST_F(FrameBrowserTest, TheLowerPaneShowsTheStartPageAndBackFollowsTheHistory)
{
    EXPECT_EQ(m_frame->m_wndBrowser->GetId(), 0);
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));
    EXPECT_EQ(Control()->GetCurrentURL(), StartPageUrl());
    EXPECT_FALSE(RuleEnables(*m_frame, 32787));
    EXPECT_FALSE(RuleEnables(*m_frame, 32788));

    // Following the link on the start page makes Back possible.
    ASSERT_TRUE(Control()->RunScript("document.getElementById('more').click();"));
    ASSERT_TRUE(WaitForLoaded("/home/more.html"));
    EXPECT_TRUE(RuleEnables(*m_frame, 32787));
    EXPECT_FALSE(RuleEnables(*m_frame, 32788));

    // Back to the first page: Back is impossible again, Forward possible.
    Command(32787);
    ASSERT_TRUE(WaitForLoaded("/home/index.html", 2));
    EXPECT_FALSE(RuleEnables(*m_frame, 32787));
    EXPECT_TRUE(RuleEnables(*m_frame, 32788));

    Command(32788);
    ASSERT_TRUE(WaitForLoaded("/home/more.html", 2));
    EXPECT_TRUE(RuleEnables(*m_frame, 32787));
    EXPECT_FALSE(RuleEnables(*m_frame, 32788));

    // Refresh reloads the page; Stop and Refresh have no rule of their own.
    Command(32790);
    ASSERT_TRUE(WaitForLoaded("/home/more.html", 3));
    Command(32789);
    EXPECT_FALSE(HasRule(*m_frame, 32789));
    EXPECT_FALSE(HasRule(*m_frame, 32790));
    EXPECT_TRUE(Control()->GetCurrentURL().EndsWith("/home/more.html"));
}

TEST_F(FrameBrowserTest, OnlyTheCodesOfBackAndForwardChangeTheirFlags)
{
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));
    struct Case
    {
        int command;
        long enable;
        bool back; // the flags after the report
        bool forward;
    };
    const Case cases[] = {
        {2, 1, true, false}, {1, 1, true, true},   {-1, 0, true, true},   {0, 0, true, true},   {3, 0, true, true},
        {2, 0, false, true}, {1, 0, false, false}, {-1, 1, false, false}, {2, 7, false, false}, // only 1 means possible
    };
    for (const Case& c : cases)
    {
        Report(c.command, c.enable);
        EXPECT_EQ(m_frame->m_bCanGoBack, c.back) << c.command << "," << c.enable;
        EXPECT_EQ(m_frame->m_bCanGoForward, c.forward) << c.command << "," << c.enable;
        EXPECT_EQ(RuleEnables(*m_frame, 32787), c.back);
        EXPECT_EQ(RuleEnables(*m_frame, 32788), c.forward);
    }
}

TEST_F(FrameBrowserTest, TheWebViewCoversTheBrowserPaneAfterResizes)
{
    const wxSize sizes[] = {{800, 600}, {420, 260}, {1000, 700}, {300, 210}};
    for (const wxSize& size : sizes)
    {
        m_frame->SetClientSize(size);
        testsupport::Settle(50);
        const wxRect pane = m_frame->m_wndBrowser->GetRect();
        EXPECT_EQ(pane.y, m_frame->kBrowserPaneTop);
        EXPECT_EQ(pane.width, m_frame->GetClientSize().x);
        EXPECT_EQ(Control()->GetRect(), wxRect(wxPoint(0, 0), m_frame->m_wndBrowser->GetClientSize()))
            << size.x << "x" << size.y;
    }
}

TEST_F(FrameBrowserTest, TheSettingsCommandShowsTheSheetModallyAndOkSaves)
{
    m_frame->SetSettingsPrompts(std::make_unique<NoFolderPrompts>());
    bool seen = false;
    m_frame->CallAfter([&] {
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* sheet = dynamic_cast<CSettingsSheet*>(window);
            if (sheet == nullptr || !sheet->IsModal())
                continue;
            seen = true;
            EXPECT_EQ(sheet->GetParent(), m_frame.get());
            sheet->m_pPage->m_comboBitrate->SetSelection(0);
            wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
            ok.SetEventObject(sheet->FindWindow(wxID_OK));
            sheet->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
        }
    });
    Command(32775);
    EXPECT_TRUE(seen);
    EXPECT_EQ(OutputSettings().m_nBps, 96);
}

TEST_F(FrameBrowserTest, ScreenshotOfTheMainWindowWithTheStartPageAndThreeFiles)
{
    testsupport::TestFolder files;
    m_prompts->chosenFiles = std::vector<std::string>{
        files.File("Music/Album/01 Morning.wma", 4'321'000),
        files.File("Music/Album/02 Noon.wmv", 23'456'789),
        files.File("Music/Singles/Evening.mp3", 987'654),
    };
    Command(32774);
    ASSERT_EQ(m_frame->m_wndView->RowCount(), 3);
    m_frame->SetPosition(wxPoint(20, 20));
    m_frame->SetClientSize(wxSize(900, 720));
    m_frame->Raise();
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));
    testsupport::Settle(1500); // the web engine paints after it reports the load

    const wxRect rect = m_frame->GetScreenRect();
    const wxBitmap shot = testsupport::Screenshot(*m_frame);
    ASSERT_TRUE(testsupport::SaveArtifact(shot, "main-window-browser.png"));

    // The page is drawn: the browser pane is not one flat colour.
    const wxImage image = shot.ConvertToImage();
    const wxRect pane = m_frame->m_wndBrowser->GetScreenRect();
    const wxPoint origin = pane.GetTopLeft() - rect.GetTopLeft();
    int differing = 0;
    const unsigned char r0 = image.GetRed(origin.x + 5, origin.y + 5);
    for (int y = origin.y; y < origin.y + std::min(pane.height, 200); y += 3)
        for (int x = origin.x; x < origin.x + pane.width; x += 3)
            differing += image.GetRed(x, y) != r0 ? 1 : 0;
    EXPECT_GT(differing, 100) << "the start page does not show";
}
