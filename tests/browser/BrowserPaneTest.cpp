// The browser pane on a real display with the real web engine: the start
// page shipped with the program, Back and Forward as the history allows,
// a page that cannot be loaded, a pane without a web view, and the layout.

#include <filesystem>
#include <vector>

#include <wx/filename.h>
#include <wx/frame.h>

#include "browser/IEView.h"
#include "browser/StartPage.h"
#include "browser/WebBrowserEvents.h"
#include "platform/shell/ProgramPaths.h"
#include "support/IsolatedEnvironment.h"
#include "support/Wx.h"

namespace fs = std::filesystem;

namespace
{
// One report as the frame got it, taken apart into the event's int and its extra long. Reports are
// stored in order of arrival, which LastState relies on.
struct StateChange
{
    int command;
    long enable;
};

// The frame plays the main window's part: parent of the pane and target of the sink's reports. The
// three vectors fill while events are being dispatched, so a test has to wait or pump before it
// looks at them. SetUp makes no pane, because the tests differ in the backend they ask for.
class BrowserPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "browser pane", wxPoint(10, 10), wxSize(700, 500));
        // Bound before any pane exists, so that the first report about the start page is recorded
        // too.
        m_frame->Bind(WM_BROWSERCMDSTATE, [this](wxCommandEvent& event) {
            m_changes.push_back({event.GetInt(), event.GetExtraLong()});
        });
        m_frame->Show();
    }

    void TearDown() override
    {
        // The sink holds a pointer into the pane, so it lets go while the pane still exists. This
        // also runs after tests that never advised it or whose Advise returned false.
        m_events.Unadvise();
        m_frame->Destroy();
        // Destroy on a top-level window only schedules the deletion. Pumping carries it out while
        // the vectors that the bound handlers write to are still alive.
        testsupport::Pump();
    }

    // Makes the pane as the frame does and connects the event sink to it.
    void MakePane(const wxString& backend = wxWebViewBackendDefault)
    {
        m_pane = new CIEView;
        // This holds for an unknown backend as well: a missing web view is no failure of Create. A
        // failed assertion here leaves only MakePane, not the test that called it.
        ASSERT_TRUE(m_pane->Create(m_frame, 0, backend));
        m_pane->SetSize(0, 0, 600, 400);
        if (wxWebView* control = m_pane->m_browser.GetControl())
        {
            control->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
                m_loaded.push_back(event.GetURL());
                // Without Skip the event would end here and a handler bound earlier to the same
                // control would not see it.
                event.Skip();
            });
            control->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& event) {
                m_errors.push_back(event.GetURL());
                event.Skip();
            });
        }
        // Both pointers must be set before Advise. Connecting is left to the test, since some
        // tests need the sink unconnected.
        m_events.m_pBrowser = &m_pane->m_browser;
        m_events.m_pTarget = m_frame;
    }

    // Waits for the page whose address ends in `page` to finish loading.
    bool WaitForLoaded(const wxString& page, std::size_t count = 1)
    {
        // The count runs from MakePane on, not from this call, because m_loaded is never emptied.
        // A page visited a second time therefore needs a count of 2; with 1 the wait would end at
        // once on the old entry.
        return testsupport::WaitFor(
            [&] {
                std::size_t seen = 0;
                for (const wxString& url : m_loaded)
                    seen += url.EndsWith(page) ? 1 : 0;
                return seen >= count;
            },
            20000);
    }

    // The last state reported for a command, as the frame keeps it: -1 when
    // none was reported.
    long LastState(int command) const
    {
        // The last match wins: reports of 1 and then 0 for a command give 0. The start value
        // differs from both, so an expected 0 fails if no report came at all.
        long state = -1;
        for (const StateChange& change : m_changes)
            if (change.command == command)
                state = change.enable;
        return state;
    }

    wxFrame* m_frame = nullptr;
    CIEView* m_pane = nullptr;
    CWebBrowserEvents m_events;
    std::vector<StateChange> m_changes;
    std::vector<wxString> m_loaded;
    std::vector<wxString> m_errors;
};
}

TEST(StartPage, IsTheHomePageShippedBesideTheProgram)
{
    const fs::path page = shell::ProgramDataDir() / "home" / "index.html";
    EXPECT_TRUE(fs::is_regular_file(page)) << page;
    EXPECT_TRUE(fs::is_regular_file(page.parent_path() / "more.html"));
    // The expected address is built from the file's own path, so this checks both the place and
    // the way the path is turned into a URL.
    EXPECT_EQ(StartPageUrl(), wxFileName::FileNameToURL(wxFileName(page.string())));
    EXPECT_TRUE(StartPageUrl().StartsWith("file:///"));
    // The help pages travel with it.
    EXPECT_TRUE(fs::is_regular_file(shell::ProgramDataDir() / "help" / "index.html"));
}

TEST_F(BrowserPaneTest, ShowsTheStartPageWithBackAndForwardImpossible)
{
    MakePane();
    ASSERT_NE(m_pane->m_browser.GetControl(), nullptr);
    // No Navigate is called here: the pane loads the start page by itself. Advise comes before the
    // first wait, so the sink is listening when that load is reported.
    ASSERT_TRUE(m_events.Advise());
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));
    // The wait ends as soon as the load is in m_loaded; reports to the frame may still be queued
    // then.
    testsupport::Pump();

    wxWebView* control = m_pane->m_browser.GetControl();
    EXPECT_EQ(control->GetCurrentURL(), StartPageUrl());
    EXPECT_EQ(control->GetCurrentTitle(), "Kestrune");
    EXPECT_FALSE(m_pane->m_browser.CanGoBack());
    EXPECT_EQ(LastState(CSC_NAVIGATEBACK), 0);
    EXPECT_EQ(LastState(CSC_NAVIGATEFORWARD), 0);
    // A finished load is also reported as a general update, code -1.
    EXPECT_EQ(LastState(CSC_UPDATECOMMANDS), 1);
}

TEST_F(BrowserPaneTest, FollowingTheLinkMakesBackPossibleAndGoingBackUndoesIt)
{
    MakePane();
    ASSERT_TRUE(m_events.Advise());
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));

    // The user follows the link on the start page.
    ASSERT_TRUE(m_pane->m_browser.GetControl()->RunScript("document.getElementById('more').click();"));
    ASSERT_TRUE(WaitForLoaded("/home/more.html"));
    testsupport::Pump();
    EXPECT_EQ(LastState(CSC_NAVIGATEBACK), 1);
    EXPECT_EQ(LastState(CSC_NAVIGATEFORWARD), 0);

    m_pane->m_browser.GoBack();
    // The first load of this page was the one at creation, so going back makes it the second.
    ASSERT_TRUE(WaitForLoaded("/home/index.html", 2));
    testsupport::Pump();
    EXPECT_EQ(LastState(CSC_NAVIGATEBACK), 0);
    EXPECT_EQ(LastState(CSC_NAVIGATEFORWARD), 1);

    m_pane->m_browser.GoForward();
    ASSERT_TRUE(WaitForLoaded("/home/more.html", 2));
    testsupport::Pump();
    EXPECT_EQ(LastState(CSC_NAVIGATEBACK), 1);
    EXPECT_EQ(LastState(CSC_NAVIGATEFORWARD), 0);

    // Refresh and Stop keep the page and the history.
    m_pane->m_browser.Refresh();
    // The third load of this page, after the click and the step forward. Stop then comes when
    // nothing is loading and must leave the page as it is.
    ASSERT_TRUE(WaitForLoaded("/home/more.html", 3));
    m_pane->m_browser.Stop();
    testsupport::Pump();
    EXPECT_TRUE(m_pane->m_browser.CanGoBack());
    EXPECT_TRUE(m_pane->m_browser.GetControl()->GetCurrentURL().EndsWith("/home/more.html"));
}

TEST_F(BrowserPaneTest, APageThatCannotBeLoadedIsTheWebViewsToReport)
{
    MakePane();
    ASSERT_TRUE(WaitForLoaded("/home/index.html"));
    const fs::path missing = fs::path(KESTRUNE_BINARY_DIR) / "no-such-page.html";
    m_pane->m_browser.Navigate(wxFileName::FileNameToURL(wxFileName(missing.string())));
    // The failure arrives as an event of the web view. No sink is connected in this test, so it
    // plays no part in that.
    EXPECT_TRUE(testsupport::WaitFor([&] { return !m_errors.empty(); }, 20000));
    // The pane and its view are still there and take further pages.
    m_pane->m_browser.Navigate(StartPageUrl());
    EXPECT_TRUE(WaitForLoaded("/home/index.html", 2));
}

TEST_F(BrowserPaneTest, WithoutAWebViewThePaneIsEmptyAndEveryCallIsHarmless)
{
    MakePane("no-such-web-engine");
    EXPECT_EQ(m_pane->m_browser.GetControl(), nullptr);
    EXPECT_TRUE(m_pane->GetChildren().empty());
    EXPECT_FALSE(m_pane->AcceptsFocus());
    // With no control there is nothing to listen to, and Advise says so by returning false.
    EXPECT_FALSE(m_events.Advise());

    m_pane->m_browser.Navigate(StartPageUrl());
    m_pane->m_browser.GoBack();
    m_pane->m_browser.GoForward();
    m_pane->m_browser.Stop();
    m_pane->m_browser.Refresh();
    m_pane->SetSize(0, 0, 300, 200);
    testsupport::Pump();
    EXPECT_FALSE(m_pane->m_browser.CanGoBack());
    EXPECT_FALSE(m_pane->m_browser.CanGoForward());
    EXPECT_TRUE(m_changes.empty());
}

TEST_F(BrowserPaneTest, TheWebViewCoversThePaneAfterEveryResize)
{
    MakePane();
    // The pane shrinks to one pixel and to nothing and then grows again, so a layout that gives up
    // at an empty size is caught by the last entry.
    const wxSize sizes[] = {{600, 400}, {320, 90}, {640, 1}, {0, 0}, {677, 333}};
    for (const wxSize& size : sizes)
    {
        m_pane->SetSize(0, 0, size.x, size.y);
        testsupport::Pump();
        // A child's rectangle is relative to its parent, so full cover means origin 0,0 and the
        // size of the pane's client area.
        const wxRect covered = m_pane->m_browser.GetControl()->GetRect();
        EXPECT_EQ(covered, wxRect(wxPoint(0, 0), m_pane->GetClientSize())) << size.x << "x" << size.y;
    }
}

TEST_F(BrowserPaneTest, ChangesReachNoTargetThatIsGone)
{
    MakePane();
    auto* target = new wxFrame(nullptr, wxID_ANY, "gone");
    // Nothing here resets m_pTarget after the frame is deleted, so the sink itself has to notice
    // that its target is gone. The report is made by a direct call, without a web view event.
    m_events.m_pTarget = target;
    target->Destroy();
    testsupport::Pump();
    m_events.OnCommandStateChange(CSC_NAVIGATEBACK, true);
    testsupport::Pump();
    EXPECT_TRUE(m_changes.empty());
}
