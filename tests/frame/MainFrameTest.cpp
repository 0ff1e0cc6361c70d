// The main window, real and shown under a virtual X server.

#include <cstdlib>
#include <filesystem>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "frame/ProgressDlg.h"
#include "res/Resource.h"
#include "settings/OutputSettings.h"
#include "support/Files.h"
#include "support/FrameFixture.h"
#include "support/Media.h"

using testsupport::FrameTest;
using testsupport::RuleEnables;
using testsupport::TestFolder;

namespace
{
// Drives a real, shown main window through its commands and checks what a user would see: enabled
// states, texts, colours, positions, focus and opened folders. The tests share the fixture's
// window m_frame and its record of dialogs and opened folders, m_prompts; they send a command by
// number or hand an event to the frame, then read the window back. Layout, focus and conversion
// settle through events, so checks that depend on them come after a wait. The ids listed here are
// the commands expected to be enabled while no conversion runs and disabled during one.
const int kNotConverting[] = {32772, 32773, 32774, 32775, 32776};

// Whether a command is enabled as the user sees it, in the menu and, where
// it has a button, on the toolbar (which must agree).
bool Enabled(CMainFrame& frame, int id)
{
    // Runs the update handlers now, so the states read below follow the frame's present state and
    // not that of the last idle pass.
    frame.UpdateWindowUI();
    const bool inMenu = frame.GetMenuBar()->IsEnabled(id);
    if (frame.m_wndToolBar->FindById(id) != nullptr)
    {
        // A mismatch is recorded without ending the test, and the caller still gets the menu's
        // state. Menu-only commands such as 32777 have no tool to compare.
        EXPECT_EQ(frame.m_wndToolBar->GetToolEnabled(id), inMenu) << "command " << id;
    }
    return inMenu;
}

// The colour the screen shows at a point of the frame's client area.
wxColour ScreenColourAt(wxWindow& frame, wxPoint client)
{
    const wxPoint at = frame.ClientToScreen(client);
    wxBitmap pixel(1, 1, 24);
    {
        // The inner scope ends both device contexts before the pixel is read: a bitmap must not
        // stay selected into a memory DC while it is converted to an image.
        wxScreenDC screen;
        wxMemoryDC memory(pixel);
        memory.Blit(0, 0, 1, 1, &screen, at.x, at.y);
    }
    const wxImage image = pixel.ConvertToImage();
    return wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
}

// A pane's outer rectangle on the screen, border included.
wxRect ScreenRect(wxWindow& frame, wxWindow* pane)
{
    // GetPosition is relative to the parent's client area, so the pane must be a direct child of
    // the frame. Converting the pane's own client origin instead would leave out its border.
    return wxRect(frame.ClientToScreen(pane->GetPosition()), pane->GetSize());
}
}

TEST_F(FrameTest, EnableRulesInEachState)
{
    // A real batch puts the frame in each state: a file of a few seconds is
    // still decoding right after Convert all, before any event has run.
    TestFolder folder;
    const std::string song = (folder.Root() / "song.wma").string();
    ASSERT_TRUE(testsupport::MakeWma(song, 5, 1));
    ASSERT_EQ(m_frame->AddFileToList(song).outcome, CChildView::AddResult::kAdded);

    // Checks all commands for one state of the frame. The name goes into the trace, so a failure
    // tells which of the three calls it came from.
    const auto check = [&](const char* name, bool listCommands, bool cancelCommand) {
        SCOPED_TRACE(name);
        for (int id : kNotConverting)
            EXPECT_EQ(Enabled(*m_frame, id), listCommands) << "command " << id;
        EXPECT_EQ(Enabled(*m_frame, 32777), cancelCommand);
        EXPECT_TRUE(Enabled(*m_frame, 32778)) << "Remove Done is always enabled";
        for (int id : {57664, 57665, 57667, 59392, 59393})
            EXPECT_TRUE(Enabled(*m_frame, id)) << "command " << id;
        // 57670 has a button but no menu item, so it is asked of the toolbar directly; Enabled
        // returns the menu's answer. The calls above have already refreshed the toolbar.
        EXPECT_TRUE(m_frame->m_wndToolBar->GetToolEnabled(57670));
    };
    check("idle", true, false);
    Command(32773);
    ASSERT_TRUE(m_frame->Conversion().IsConverting());
    check("converting", false, true);
    Command(32777);
    check("after cancel", true, false);
    // The commands are expected to switch back right after the cancel, before the conversion need
    // be idle. Waiting here keeps the local folder and its song alive until the work has ended.
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
}

TEST_F(FrameTest, BackAndForwardFollowTheBrowser)
{
    EXPECT_FALSE(RuleEnables(*m_frame, 32787));
    EXPECT_FALSE(RuleEnables(*m_frame, 32788));
    // The two flags are set first one way and then the other, so a rule that read the wrong flag,
    // or either of them, would fail in one of the two states.
    m_frame->m_bCanGoBack = true;
    EXPECT_TRUE(RuleEnables(*m_frame, 32787));
    EXPECT_FALSE(RuleEnables(*m_frame, 32788));
    m_frame->m_bCanGoForward = true;
    m_frame->m_bCanGoBack = false;
    EXPECT_FALSE(RuleEnables(*m_frame, 32787));
    EXPECT_TRUE(RuleEnables(*m_frame, 32788));
}

TEST_F(FrameTest, MenusHaveTheirTextsIdsAndPrompts)
{
    // One expected menu entry, in display order. The text keeps its & marks because GetItemLabel
    // returns them; for a separator only the id is read.
    struct Item
    {
        int id; // 0: separator
        const char* text;
        const char* prompt;
    };
    struct Popup
    {
        const char* title;
        std::vector<Item> items;
    };
    const Popup popups[] = {
        {"&File",
         {{32774, "&Add Media Files ...", "Add MP3 files into list-ctrl"},
          {32772, "&Remove Selected", "Remove selected file from list"},
          {32778, "R&emove Done", "Remove the items which are marked 'done'"},
          {0, "", ""},
          {32776, "&Open Output Folder", "Open the folder which is includes the output files"},
          {0, "", ""},
          {32773, "&Convert all to MP3 ...", "Re-encode files"},
          {32777, "Ca&ncel Conversion", "Cancel and stop current conversion"},
          {0, "", ""},
          {32775, "&Settings", "Show settings window"},
          {0, "", ""},
          {57665, "E&xit", "Quit the application; prompts to save documents"}}},
        {"&View",
         {{59392, "&Tool Bar", "Show or hide the toolbar"}, {59393, "&Status Bar", "Show or hide the status bar"}}},
        {"&Help",
         {{57667, "&Help Topics", "List Help topics"},
          {0, "", ""},
          {57664, "&About ...", "Display program information, version number and copyright"}}},
    };

    wxMenuBar* bar = m_frame->GetMenuBar();
    // This has to stop the test on a mismatch, because the loop uses one index for both the real
    // menus and the expected ones.
    ASSERT_EQ(bar->GetMenuCount(), std::size(popups));
    for (std::size_t p = 0; p < std::size(popups); ++p)
    {
        SCOPED_TRACE(popups[p].title);
        EXPECT_EQ(bar->GetMenuLabel(p), popups[p].title);
        const wxMenuItemList& items = bar->GetMenu(p)->GetMenuItems();
        // Fatal for the same reason: the loop walks the real items and advances i by one each
        // time, so extra items would read past the end of the expected list.
        ASSERT_EQ(items.size(), popups[p].items.size());
        std::size_t i = 0;
        for (const wxMenuItem* item : items)
        {
            const Item& want = popups[p].items[i++];
            if (want.id == 0)
            {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), want.id);
            EXPECT_EQ(item->GetItemLabel(), want.text);
            EXPECT_EQ(item->GetHelp(), want.prompt);

            // Highlighting the item puts its prompt into the status bar.
            wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, want.id);
            highlight.SetEventObject(m_frame);
            // The event is handled before this call returns, so the text can be read at once. No
            // close event comes between items, so each prompt has to replace the one before.
            m_frame->ProcessWindowEvent(highlight);
            EXPECT_EQ(m_frame->m_wndStatusBar->GetStatusText(), want.prompt);
        }
    }
    // The View items carry check marks; both bars are shown.
    m_frame->UpdateWindowUI();
    for (int id : {59392, 59393})
    {
        EXPECT_TRUE(bar->FindItem(id)->IsCheckable());
        EXPECT_TRUE(bar->IsChecked(id));
    }
}

TEST_F(FrameTest, StatusBarHasOnePaneWithTheIdleText)
{
    wxStatusBar* status = m_frame->m_wndStatusBar;
    EXPECT_EQ(status->GetId(), 59393);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    // The idle text is a single space, not an empty string, and the comparisons below rely on
    // that.
    EXPECT_EQ(status->GetStatusText(), " ");

    // Resting on a toolbar button shows no prompt and clears nothing.
    m_frame->m_wndToolBar->OnMouseEnter(32774);
    EXPECT_EQ(status->GetStatusText(), " ");
    // wxID_ANY is how the toolbar is told that the mouse has left its tools.
    m_frame->m_wndToolBar->OnMouseEnter(wxID_ANY);
    EXPECT_EQ(status->GetStatusText(), " ");

    // A menu item's prompt goes when the menu closes.
    wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, 32776);
    highlight.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(highlight);
    // The prompt must be seen here first; otherwise the idle text at the end would not show that
    // closing the menu brought it back.
    EXPECT_EQ(status->GetStatusText(), "Open the folder which is includes the output files");
    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, m_frame->GetMenuBar()->GetMenu(0));
    close.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(close);
    EXPECT_EQ(status->GetStatusText(), " ");
}

TEST_F(FrameTest, ToolbarButtonsPicturesAndNoTooltips)
{
    wxToolBar* tools = m_frame->m_wndToolBar;
    EXPECT_EQ(tools->GetId(), 59392);
    // The expected tools from left to right, with 0 for a separator. Separators count as tools, so
    // the toolbar must report 8.
    const int layout[] = {32774, 32772, 0, 32773, 32776, 0, 32775, 57670};
    ASSERT_EQ(tools->GetToolsCount(), std::size(layout));
    for (std::size_t i = 0; i < std::size(layout); ++i)
    {
        const wxToolBarToolBase* tool = tools->GetToolByPos(i);
        if (layout[i] == 0)
        {
            EXPECT_TRUE(tool->IsSeparator()) << i;
            continue;
        }
        EXPECT_EQ(tool->GetId(), layout[i]);
        EXPECT_TRUE(tool->GetShortHelp().empty()) << "no tooltip on " << layout[i];
        EXPECT_TRUE(tool->GetLongHelp().empty()) << "no prompt from " << layout[i];
        EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(16, 16));

        // The disabled form is the same picture in grey.
        const wxImage normal = tool->GetNormalBitmap().ConvertToImage();
        const wxImage grey = tool->GetDisabledBitmap().ConvertToImage();
        ASSERT_EQ(grey.GetSize(), wxSize(16, 16));
        // drawn counts the pixels that are not fully transparent, and coloured counts those among
        // them whose three channels differ. A pixel of (90, 90, 90) adds to drawn only, while (90,
        // 120, 90) adds to both.
        int coloured = 0, drawn = 0;
        for (int y = 0; y < 16; ++y)
        {
            for (int x = 0; x < 16; ++x)
            {
                // Both pictures must be transparent at the same pixels, so the grey one keeps the
                // outline. GetAlpha needs an alpha channel in each image.
                EXPECT_EQ(normal.GetAlpha(x, y) > 0, grey.GetAlpha(x, y) > 0);
                if (normal.GetAlpha(x, y) == 0)
                    continue;
                ++drawn;
                EXPECT_EQ(grey.GetRed(x, y), grey.GetGreen(x, y));
                EXPECT_EQ(grey.GetGreen(x, y), grey.GetBlue(x, y));
                if (normal.GetRed(x, y) != normal.GetGreen(x, y) || normal.GetGreen(x, y) != normal.GetBlue(x, y))
                    ++coloured;
            }
        }
        // Without a minimum of drawn pixels, an empty picture would pass the loop, since fully
        // transparent pixels skip the colour checks.
        EXPECT_GT(drawn, 30) << "picture of " << layout[i];
        // At least one pixel must have colour; if the normal picture were grey already, a grey
        // disabled form would prove nothing.
        EXPECT_GT(coloured, 0) << "picture of " << layout[i];
    }
}

TEST_F(FrameTest, AcceleratorsCarryTheirCommandsAndThoseWithoutAHandlerDoNothing)
{
    struct Key
    {
        int modifiers;
        int code;
        int command;
    };
    // Several commands have two keys: Ctrl+C and Ctrl+Insert both give 57634, for example. Each
    // key is looked up on its own, so losing one of a pair is noticed.
    const Key keys[] = {
        {wxMOD_CONTROL, 'C', 57634},      {wxMOD_CONTROL, WXK_INSERT, 57634}, {wxMOD_CONTROL, 'V', 57637},
        {wxMOD_SHIFT, WXK_INSERT, 57637}, {wxMOD_CONTROL, 'X', 57635},        {wxMOD_SHIFT, WXK_DELETE, 57635},
        {wxMOD_CONTROL, 'Z', 57643},      {wxMOD_ALT, WXK_BACK, 57643},       {wxMOD_NONE, WXK_F6, 57680},
        {wxMOD_SHIFT, WXK_F6, 57681},     {wxMOD_SHIFT, WXK_F1, 57669},       {wxMOD_NONE, WXK_F1, 57670},
    };
    const wxAcceleratorTable* table = m_frame->GetAcceleratorTable();
    ASSERT_TRUE(table->IsOk());
    for (const Key& key : keys)
    {
        wxKeyEvent press(wxEVT_KEY_DOWN);
        press.m_keyCode = key.code;
        // The modifier mask is split into the separate flags that a key event holds. For Shift+F6
        // only Shift is set, and wxMOD_NONE clears all three, so F6 and Shift+F6 must find
        // different commands.
        press.SetControlDown((key.modifiers & wxMOD_CONTROL) != 0);
        press.SetShiftDown((key.modifiers & wxMOD_SHIFT) != 0);
        press.SetAltDown((key.modifiers & wxMOD_ALT) != 0);
        EXPECT_EQ(table->GetCommand(press), key.command) << "key " << key.code << " with " << key.modifiers;
    }

    // Copy, paste, cut, undo and the pane keys reach no handler: the frame
    // leaves them unhandled (so the focused control may use the key) and
    // nothing changes, with a selected row in the list and with none.
    testsupport::TestFolder files;
    const std::string song = files.File("a.wma", 2000);
    ASSERT_EQ(m_frame->AddFileToList(song).outcome, CChildView::AddResult::kAdded);
    wxListCtrl* list = m_frame->m_wndView->m_wndList;
    for (bool selected : {false, true})
    {
        // The last argument is the mask that says which state bits to change. With a state of 0 it
        // clears the selection and leaves the other bits alone.
        list->SetItemState(0, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        // The F1 commands 57669 and 57670 are left out of this loop; 57670 does act, as the typed
        // F1 further down shows.
        for (int id : {57634, 57637, 57635, 57643, 57680, 57681})
        {
            wxCommandEvent event(wxEVT_MENU, id);
            event.SetEventObject(m_frame);
            // ProcessWindowEvent returns false when no handler took the event, or when the
            // handlers that ran skipped it.
            EXPECT_FALSE(m_frame->ProcessWindowEvent(event)) << "command " << id;
        }
        // Gives any effect that was only queued the time to happen, so the checks below do not
        // pass too early.
        testsupport::Settle(30);
        ASSERT_EQ(m_frame->m_wndView->RowCount(), 1);
        EXPECT_EQ(m_frame->m_wndView->CellText(0, 0), song);
        EXPECT_EQ(m_frame->m_wndView->CellText(0, 2), "Wait");
        EXPECT_EQ(list->GetSelectedItemCount(), selected ? 1 : 0);
    }
    EXPECT_EQ(m_prompts->fileDialogs, 0);
    EXPECT_TRUE(m_prompts->questions.empty());
    EXPECT_TRUE(m_prompts->messages.empty());
    EXPECT_TRUE(m_prompts->openedPages.empty());
    EXPECT_FALSE(m_frame->InContextHelp());

    // Typed for real on the focused list pane: such a key goes on to the
    // pane as if the table did not hold it, while F1 is the frame's.
    m_frame->Raise();
    m_frame->m_wndView->SetFocus();
    // Simulated keys go to whatever window has the focus, and under X the focus arrives later than
    // the request, so nothing may be typed before this holds.
    ASSERT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() == m_frame->m_wndView; }));
    std::vector<int> reached;
    // The handler does not skip the event, so a key recorded here goes no further. F1 must never
    // appear in this list.
    m_frame->m_wndView->Bind(wxEVT_CHAR, [&](wxKeyEvent& key) { reached.push_back(key.GetKeyCode()); });
    wxUIActionSimulator input;
    input.Char('z', wxMOD_CONTROL);
    // Waiting for Ctrl+Z before F1 is typed keeps the two keys apart, so the final count of 1
    // stands for Ctrl+Z alone.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !reached.empty(); })) << "Ctrl+Z stays with the pane";
    input.Char(WXK_F1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_prompts->openedPages.empty(); }));
    // Leaves time for a stray F1 character event to reach the pane; counting at once could miss
    // it.
    testsupport::Settle(50);
    EXPECT_EQ(reached.size(), 1u) << "F1 went to the frame only";
    EXPECT_EQ(m_frame->m_wndView->RowCount(), 1);
}

TEST_F(FrameTest, PanesAreLaidOutUnderTheToolbarAndAboveTheStatusBar)
{
    EXPECT_EQ(m_frame->m_wndView->GetId(), 59648);
    EXPECT_EQ(m_frame->m_wndBrowser->GetId(), 0);

    const auto checkLayout = [&](const char* when) {
        SCOPED_TRACE(when);
        const wxSize client = m_frame->GetClientSize();
        EXPECT_EQ(m_frame->m_wndView->GetRect(), wxRect(0, 1, client.x, 200));
        // The list pane covers rows 1 to 200 and the strip rows 201 to 203. For a client height of
        // 600 the browser pane is 397 high and covers rows 204 to 600, one past the last client
        // row, 599. For a height of 150 the formula gives -53, which counts as 0.
        EXPECT_EQ(m_frame->m_wndBrowser->GetRect(), wxRect(0, 204, client.x, std::max(client.y - 203, 0)));

        // On screen: one pixel under the toolbar, the browser ending one row
        // under the status bar's top edge.
        const wxRect view = ScreenRect(*m_frame, m_frame->m_wndView);
        const wxRect browser = ScreenRect(*m_frame, m_frame->m_wndBrowser);
        const wxPoint origin = m_frame->ClientToScreen(wxPoint(0, 0));
        EXPECT_EQ(view.y, origin.y + 1);
        if (m_frame->m_wndToolBar->IsShown())
        {
            const wxRect toolbar = m_frame->m_wndToolBar->GetScreenRect();
            // GetBottom gives the last row inside a rectangle, so adding 1 names the row just
            // below it and adding 2 leaves one row free. The + 4 for the browser pane leaves three
            // free in the same way.
            EXPECT_EQ(view.y, toolbar.GetBottom() + 2) << "a gap of one pixel under the toolbar";
        }
        EXPECT_EQ(browser.y, view.GetBottom() + 4) << "a strip of three pixels between the panes";
        // In a small client area the browser pane has no height but stays at row 204, so its
        // bottom edge has no relation to the status bar.
        if (m_frame->m_wndStatusBar->IsShown() && client.y > 204)
        {
            const wxRect status = m_frame->m_wndStatusBar->GetScreenRect();
            EXPECT_EQ(browser.GetBottom(), status.y) << "the browser reaches one row under the status bar";
        }
    };

    checkLayout("at start");

    // The strip between the panes shows the frame's background: button face,
    // inside a black line along the client area's edge.
    m_frame->Refresh();
    // Update paints at once what Refresh marked as stale. The pause then lets the X server show it
    // before the screen is read.
    m_frame->Update();
    testsupport::Settle(100);
    const int middle = m_frame->GetClientSize().x / 2;
    // Row 202 is the middle of the strip, so neither pane covers it. Column 0 of the same row lies
    // on the black edge line.
    EXPECT_EQ(ScreenColourAt(*m_frame, wxPoint(middle, 202)), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    EXPECT_EQ(ScreenColourAt(*m_frame, wxPoint(0, 202)), *wxBLACK);
    // The last size is lower than the 204 rows above the browser pane, which tests the case of a
    // height cut to 0.
    for (const wxSize size : {wxSize(640, 480), wxSize(1000, 700), wxSize(500, 300), wxSize(300, 150)})
    {
        m_frame->SetClientSize(size);
        ASSERT_TRUE(testsupport::WaitFor([&] { return m_frame->GetClientSize() == size; }));
        testsupport::Settle(50);
        checkLayout("after resizing");
    }

    m_frame->SetClientSize(wxSize(800, 600));
    testsupport::WaitFor([&] { return m_frame->GetClientSize() == wxSize(800, 600); });
    const int clientHeight = m_frame->GetClientSize().y;
    Command(59392); // hide the toolbar
    // Hiding the toolbar hands its height to the client area, so a taller client area is the sign
    // that the change has arrived.
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_frame->GetClientSize().y > clientHeight; }));
    testsupport::Settle(50);
    EXPECT_FALSE(m_frame->m_wndToolBar->IsShown());
    m_frame->UpdateWindowUI();
    EXPECT_FALSE(m_frame->GetMenuBar()->IsChecked(59392));
    checkLayout("toolbar hidden");

    Command(59393); // hide the status bar
    testsupport::Settle(100);
    EXPECT_FALSE(m_frame->m_wndStatusBar->IsShown());
    checkLayout("both bars hidden");

    // The same two commands work as switches, so sending them again must bring both bars back and
    // restore the first layout.
    Command(59392);
    Command(59393);
    testsupport::Settle(100);
    EXPECT_TRUE(m_frame->m_wndToolBar->IsShown() && m_frame->m_wndStatusBar->IsShown());
    checkLayout("both bars shown again");
}

TEST_F(FrameTest, MinimizingToNothingAndRestoringLaysThePanesOutAgain)
{
    // Returns a result instead of recording failures, so that it can be polled by WaitFor. The
    // browser height has no lower limit of 0 here, which is why the client area must be taller
    // than 204 rows.
    const auto laidOut = [&] {
        const wxSize client = m_frame->GetClientSize();
        return m_frame->m_wndView->GetRect() == wxRect(0, 1, client.x, 200) &&
               m_frame->m_wndBrowser->GetRect() == wxRect(0, 204, client.x, client.y - 203);
    };
    ASSERT_TRUE(laidOut());
    ASSERT_GT(m_frame->GetClientSize().y, 204);

    // What a minimized window reports: a client area of 0 x 0. The list pane
    // is 0 wide and the browser pane's height, negative, counts as 0 (no
    // assertion from the toolkit, which takes -1 as "keep the old size").
    m_frame->Iconize(true);
    // Called directly with the empty size, so the outcome does not hang on a size event from the
    // window system. The browser height would be 0 - 203 = -203.
    m_frame->LayoutPanes(wxSize(0, 0));
    testsupport::Settle(50);
    EXPECT_EQ(m_frame->m_wndView->GetRect(), wxRect(0, 1, 0, 200));
    EXPECT_EQ(m_frame->m_wndBrowser->GetRect(), wxRect(0, 204, 0, 0));

    // Restored: the toolkit reports the window back, with no change of size.
    m_frame->Iconize(false);
    // The second argument false says that the window is no longer iconized. The panes still have
    // the sizes from the empty layout, so handling this event has to lay them out again.
    wxIconizeEvent restored(m_frame->GetId(), false);
    restored.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(restored);
    EXPECT_TRUE(testsupport::WaitFor([&] { return laidOut(); }));
}

TEST_F(FrameTest, FocusLandsOnTheListPane)
{
    // FindFocus gives null when no window of the program has the focus, so the name is taken only
    // after that is ruled out.
    const auto focusName = [] {
        return wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : wxString("nothing");
    };
    // As shown.
    EXPECT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() == m_frame->m_wndView; }, 2000))
        << "focus is on " << focusName();

    // Focus given to the window, from wherever it was, goes to the pane; the
    // pane keeps it and does not hand it on to its list.
    m_frame->m_wndView->m_wndList->SetFocus();
    // The focus must first be seen to leave the pane. Otherwise the last check could pass on a
    // focus that had never moved.
    ASSERT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() != m_frame->m_wndView; }, 2000));
    static_cast<wxWindow*>(m_frame.get())->SetFocus();
    EXPECT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() == m_frame->m_wndView; }, 2000))
        << "focus is on " << focusName();
}

TEST_F(FrameTest, FileCommandsReachTheList)
{
    TestFolder files;
    const std::string a = files.File("a.wma", 2000), b = files.File("b.mp3", 3000);
    // Supplies the answer of the file dialog, so the command can add both files without a user.
    m_prompts->chosenFiles = std::vector<std::string>{a, b};
    Command(32774);
    ASSERT_EQ(m_frame->m_wndView->RowCount(), 2);

    // Only the first file is marked as done, so Remove Done must take that row and leave the
    // other, which then moves up to row 0.
    m_frame->m_wndView->SetRowState(m_frame->m_wndView->FindRow(a), {RowState::Step::Done});
    Command(32778);
    ASSERT_EQ(m_frame->m_wndView->RowCount(), 1);
    EXPECT_EQ(m_frame->m_wndView->CellText(0, 0), b);

    m_prompts->answerYes = true;
    m_frame->m_wndView->m_wndList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Command(32772);
    EXPECT_EQ(m_frame->m_wndView->RowCount(), 0);
    // The count covers the whole test, so it shows that removing the selected row asked once and
    // that Remove Done asked nothing.
    EXPECT_EQ(m_prompts->questions.size(), 1u);
}

TEST_F(FrameTest, OpenOutputFolderBesideTheSourcesOpensEachFolderOnceInOrder)
{
    TestFolder files;
    OutputSettings settings;
    settings.m_nFolderChoose = 0;
    // The frame has no link to this local object; only what Save stores can reach the command.
    ASSERT_TRUE(settings.Save());
    // X comes back after Y, so dropping only neighbouring duplicates would open it twice. The
    // expected order is that of first appearance: X, Y, Z.
    for (const char* name : {"X/1.wma", "Y/2.wma", "X/3.wma", "Z/4.wma"})
        m_frame->AddFileToList(files.File(name, 1));

    Command(32776);

    const std::string root = files.Root().string();
    EXPECT_EQ(m_prompts->openedFolders, (std::vector<std::string>{root + "/X/", root + "/Y/", root + "/Z/"}));
}

TEST_F(FrameTest, OpenOutputFolderOpensTheSpecificFolderEvenWithAnEmptyList)
{
    TestFolder files;
    OutputSettings settings;
    settings.m_nFolderChoose = 1;
    settings.m_strSpecFolder = (files.Root() / "Converted MP3s").string();
    ASSERT_TRUE(settings.Save());

    // Run once with an empty list and once with a row from another folder: the stored folder must
    // open both times, and the source's folder X must not.
    Command(32776);
    m_frame->AddFileToList(files.File("X/1.wma", 1));
    Command(32776);

    EXPECT_EQ(m_prompts->openedFolders, (std::vector<std::string>{settings.m_strSpecFolder, settings.m_strSpecFolder}));
}

TEST_F(FrameTest, OpenOutputFolderWithNoSpecificFolderKnownOpensTheSourcesFolders)
{
    // The specific folder is chosen but none is stored, and the music folder
    // that stands in for it cannot be found (no usable home): the outputs go
    // beside their sources, and that is what the command opens.
    TestFolder files;
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable. HOME must be set for this to work.
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(setenv("HOME", "relative-home", 1), 0);
    OutputSettings settings;
    settings.m_nFolderChoose = 1;
    settings.m_strSpecFolder.clear();
    ASSERT_TRUE(settings.Save());
    // A fresh object reads the settings back and proves the starting point: no folder is stored,
    // and none has been filled in from the music folder.
    ASSERT_TRUE(OutputSettings().m_strSpecFolder.empty());

    Command(32776);
    // This also keeps the final comparison exact, since the list of opened folders then holds only
    // what the second command adds.
    EXPECT_TRUE(m_prompts->openedFolders.empty()) << "an empty list has no folder to open, not an empty path";
    for (const char* name : {"X/1.wma", "Y/2.wma", "X/3.wma"})
        m_frame->AddFileToList(files.File(name, 1));
    Command(32776);
    // HOME belongs to the whole process, so it is put back for the tests that run later.
    setenv("HOME", home.c_str(), 1);
    settings.m_nFolderChoose = 0;
    ASSERT_TRUE(settings.Save());

    const std::string root = files.Root().string();
    EXPECT_EQ(m_prompts->openedFolders, (std::vector<std::string>{root + "/X/", root + "/Y/"}));
}

TEST_F(FrameTest, ExitClosesTheWindow)
{
    Command(57665);
    // m_frame becomes null once the window is destroyed. A closed top-level window is deleted
    // later, from the event loop, hence the wait.
    EXPECT_TRUE(testsupport::WaitFor([&] { return !m_frame; }));
}

TEST_F(FrameTest, ProgressDialogAndGraphAreMadeWithTheFrame)
{
    EXPECT_NE(m_frame->Conversion().Graph(), nullptr);
    // Fatal on null, because the checks below use the dialog. As a child of the frame, it is
    // destroyed together with it.
    ASSERT_NE(m_frame->m_dlgProgress, nullptr);
    EXPECT_EQ(m_frame->m_dlgProgress->GetParent(), m_frame.get());
    EXPECT_FALSE(m_frame->m_dlgProgress->IsShown());
    EXPECT_FALSE(m_frame->m_dlgProgress->HasFlag(wxCAPTION)) << "no caption, no close box";
    EXPECT_EQ(m_frame->m_dlgProgress->GetText(), "");
}
