#include "frame/MainFrame.h"

#include <wx/accel.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "filelist/FileListCommands.h"
#include "frame/ProgressDlg.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "settings/OutputSettings.h"
#include "settings/SettingsSheet.h"

using namespace res;

namespace
{
wxString Utf8(const char* text)
{
    return wxString::FromUTF8(text);
}
}

CMainFrame::CMainFrame()
    : m_pPrompts(std::make_unique<CDesktopPrompts>()), m_pSettingsPrompts(std::make_unique<CDesktopSettingsPrompts>()),
      m_contextHelp(*this, [this](wxWindow& clicked) {
          // Opened once the click's own processing is over: the message
          // about missing help pages is modal.
          CallAfter([this, topic = TopicOfWindow(&clicked)] { OpenHelpTopic(topic); });
      })
{
}

CMainFrame::~CMainFrame()
{
    // Normally the window closes only once the conversion is idle (OnClose).
    // Destroyed any other way, what the workers still post is dropped.
    m_uiThread.Close();
    m_pConversion.reset();
}

bool CMainFrame::Create()
{
    // The window is not shown here; the application shows it when it is
    // complete. The size is a comfortable start, nothing is remembered.
    if (!wxFrame::Create(nullptr, wxID_ANY, Utf8(kAppName), wxDefaultPosition, wxSize(800, 600), wxDEFAULT_FRAME_STYLE))
        return false;

    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    CreateMenuBar();
    if (!MakeToolBar())
        return Fail();

    m_wndView = new CChildView;
    if (!m_wndView->Create(this, IDW_PANE_FIRST))
        return Fail();
    // Dropped files that cannot be added are named as the Add command names
    // them.
    m_wndView->SetAddFailureHandler([this](const std::string& text) { m_pPrompts->ShowMessage(this, text, true); });

    // The browser pane asks for the start page itself. Without a web engine
    // it stays empty and the rest of the window works on.
    m_wndBrowser = new CIEView;
    if (!m_wndBrowser->Create(this, IDW_BROWSER_PANE))
        return Fail();
    m_contextHelp.CatchClicksOn(*m_wndBrowser);

    m_wndStatusBar = wxFrame::CreateStatusBar(1, wxSTB_DEFAULT_STYLE, IDW_STATUS_BAR);
    if (m_wndStatusBar == nullptr)
        return Fail();
    SetStatusText(Utf8(kIdleStatus));

    m_dlgProgress = new CProgressDlg;
    if (!m_dlgProgress->Create(this))
        return Fail();
    m_pProgressView = m_dlgProgress->ViewForWorker();
    m_pConversion = std::make_unique<CConversionController>(*m_wndView, m_conversionServices);

    // The edit and pane keys have no handler and so do nothing here; a key
    // whose command reaches no handler goes on to the control that has the
    // focus, as if the table did not hold it.
    const wxAcceleratorEntry accelerators[] = {
        {wxACCEL_CTRL, 'C', ID_EDIT_COPY},        {wxACCEL_CTRL, WXK_INSERT, ID_EDIT_COPY},
        {wxACCEL_CTRL, 'V', ID_EDIT_PASTE},       {wxACCEL_SHIFT, WXK_INSERT, ID_EDIT_PASTE},
        {wxACCEL_CTRL, 'X', ID_EDIT_CUT},         {wxACCEL_SHIFT, WXK_DELETE, ID_EDIT_CUT},
        {wxACCEL_CTRL, 'Z', ID_EDIT_UNDO},        {wxACCEL_ALT, WXK_BACK, ID_EDIT_UNDO},
        {wxACCEL_NORMAL, WXK_F6, ID_NEXT_PANE},   {wxACCEL_SHIFT, WXK_F6, ID_PREV_PANE},
        {wxACCEL_SHIFT, WXK_F1, ID_CONTEXT_HELP}, {wxACCEL_NORMAL, WXK_F1, ID_HELP},
    };
    SetAcceleratorTable(wxAcceleratorTable(std::size(accelerators), accelerators));

    BindCommands();
    LayoutPanes();

    // Back and Forward stay disabled when there is no web view to listen to.
    m_browserEvents.m_pBrowser = &m_wndBrowser->m_browser;
    m_browserEvents.m_pTarget = this;
    m_browserEvents.Advise();

    // Shown at once, not once the window manager has said how wide its
    // frame is: on that late path the toolkit first lays out a frame with a
    // menu bar at a width of 2 pixels, which the toolbar reports on standard
    // error as a Gtk-CRITICAL at every start. The window is a little larger
    // by the manager's frame, which nobody remembers anyway.
    m_deferShow = false;
    return true;
}

bool CMainFrame::Fail()
{
    // A window that is half made goes again; the caller gets no window.
    Destroy();
    return false;
}

void CMainFrame::SetPrompts(std::unique_ptr<IUserPrompts> prompts)
{
    m_pPrompts = std::move(prompts);
}

void CMainFrame::SetSettingsPrompts(std::unique_ptr<ISettingsPrompts> prompts)
{
    m_pSettingsPrompts = std::move(prompts);
}

CChildView::AddResult CMainFrame::AddFileToList(const std::string& path)
{
    return m_wndView->AddFileToList(path);
}

// ---- layout and painting

void CMainFrame::OnSize(wxSizeEvent&)
{
    LayoutPanes();
}

void CMainFrame::LayoutPanes()
{
    LayoutPanes(GetClientSize());
}

void CMainFrame::LayoutPanes(const wxSize& client)
{
    if (m_wndView == nullptr || m_wndBrowser == nullptr)
        return;
    // The client area lies between the toolbar and the status bar, so its
    // height is cy - tbH - sbH and the browser pane gets that less 203: its
    // last pixel row lies under the status bar's top edge. A small or
    // minimized window gives a negative height, which counts as 0 (the
    // toolkit reads -1 as "keep the old size" and refuses other negatives).
    const int width = std::max(client.x, 0);
    m_wndView->SetSize(0, kListPaneTop, width, kListPaneHeight);
    m_wndBrowser->SetSize(0, kBrowserPaneTop, width, std::max(client.y - kBrowserPaneHeightLess, 0));
    Refresh();
}

void CMainFrame::OnIconize(wxIconizeEvent& event)
{
    if (!event.IsIconized())
        LayoutPanes();
    event.Skip();
}

void CMainFrame::OnPaint(wxPaintEvent&)
{
    // The gap above the list and the strip between the panes show the
    // frame's own background: button face inside a one-pixel black line.
    wxPaintDC dc(this);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(wxRect(GetClientSize()));
}

void CMainFrame::OnSetFocus(wxFocusEvent&)
{
    // Focus given to the window goes to the list pane.
    if (m_wndView != nullptr)
        m_wndView->SetFocus();
}

void CMainFrame::SetFocus()
{
    if (m_wndView != nullptr)
        m_wndView->SetFocus();
    else
        wxFrame::SetFocus();
}

void CMainFrame::DoGiveHelp(const wxString& text, bool show)
{
    if (show && text.empty())
        return;
    wxFrame::DoGiveHelp(text, show);
}

void CMainFrame::OnActivate(wxActivateEvent& event)
{
    // The toolkit hands an activated window's focus to a child of its own
    // choosing; the list pane is where it belongs. After the toolkit is done.
    if (event.GetActive())
        CallAfter([this] { SetFocus(); });
    event.Skip();
}

// ---- commands

void CMainFrame::OnAddMediaFiles(wxCommandEvent&)
{
    filelist::AddMediaFiles(*m_wndView, *m_pPrompts, this);
}

void CMainFrame::OnRemoveSelected(wxCommandEvent&)
{
    filelist::RemoveSelected(*m_wndView, *m_pPrompts, this);
}

void CMainFrame::OnRemoveDone(wxCommandEvent&)
{
    filelist::RemoveDone(*m_wndView);
}

void CMainFrame::OnOpenOutputFolder(wxCommandEvent&)
{
    // Read fresh: the settings page may have changed them since.
    const OutputSettings settings;
    if (settings.OutputsToSpecFolder())
    {
        // Opened also with an empty list; the file manager reports a folder
        // it cannot show.
        m_pPrompts->OpenFolder(settings.m_strSpecFolder);
        return;
    }
    // Beside the sources, which is also where the outputs go when no
    // specific folder is known.
    for (const std::string& folder : filelist::DistinctSourceFolders(*m_wndView))
        m_pPrompts->OpenFolder(folder);
}

void CMainFrame::OnConvertAll(wxCommandEvent&)
{
    m_pConversion->OnConvertAll();
    if (m_pConversion->IsConverting())
        m_batchDesktop.Started(m_wndView->RowCount());
}

void CMainFrame::OnCancelConversion(wxCommandEvent&)
{
    m_batchDesktop.Cancelled();
    m_pConversion->OnCancelConversion();
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // A batch under way is cancelled; its worker finishes on its own (it
    // stops before its next chunk) and the window closes when it has ended,
    // without the UI thread waiting for it.
    m_batchDesktop.Cancelled();
    if (m_pConversion && !m_pConversion->PrepareToClose())
    {
        m_bClosePending = true;
        if (event.CanVeto())
        {
            event.Veto();
            return;
        }
    }
    Destroy();
}

// ---- what the conversion needs of the window

void CMainFrame::CConversionServices::OnConversionIdle()
{
    if (!m_frame.m_pConversion->IsConverting())
        m_frame.m_batchDesktop.Ended(*m_frame.m_wndView, m_frame.IsActive());
    if (m_frame.m_bClosePending)
        m_frame.CallAfter([frame = &m_frame] { frame->Close(true); });
}

void CMainFrame::CConversionServices::PostToUiThread(std::function<void()> task)
{
    // Dropped with the window if it goes first.
    m_frame.m_uiThread.Post(std::move(task));
}

IProgressView& CMainFrame::CConversionServices::GetProgressView()
{
    return *m_frame.m_pProgressView;
}

void CMainFrame::OnSettings(wxCommandEvent&)
{
    // Modal: the settings are saved, if at all, before this returns, and
    // every later reader loads them afresh.
    RunSettingsSheet(this, *m_pSettingsPrompts, [this](const std::string& topic) { OpenHelpTopic(topic); });
}

// ---- browser pane

void CMainFrame::OnGoBack(wxCommandEvent&)
{
    m_wndBrowser->m_browser.GoBack();
}

void CMainFrame::OnGoForward(wxCommandEvent&)
{
    m_wndBrowser->m_browser.GoForward();
}

void CMainFrame::OnStopLoading(wxCommandEvent&)
{
    m_wndBrowser->m_browser.Stop();
}

void CMainFrame::OnRefreshPage(wxCommandEvent&)
{
    m_wndBrowser->m_browser.Refresh();
}

void CMainFrame::OnBrowserCmdState(wxCommandEvent& event)
{
    const bool possible = event.GetExtraLong() == 1;
    if (event.GetInt() == CSC_NAVIGATEFORWARD)
        m_bCanGoForward = possible;
    else if (event.GetInt() == CSC_NAVIGATEBACK)
        m_bCanGoBack = possible;
}

void CMainFrame::OnExit(wxCommandEvent&)
{
    Close();
}

void CMainFrame::OnViewToolBar(wxCommandEvent&)
{
    m_wndToolBar->Show(!m_wndToolBar->IsShown());
    SendSizeEvent();
    LayoutPanes();
}

void CMainFrame::OnViewStatusBar(wxCommandEvent&)
{
    m_wndStatusBar->Show(!m_wndStatusBar->IsShown());
    SendSizeEvent();
    LayoutPanes();
}

// ---- enable rules

void CMainFrame::OnUpdateNotConverting(wxUpdateUIEvent& event)
{
    event.Enable(m_pConversion->OnUpdateNotConverting());
}

void CMainFrame::OnUpdateCancelConversion(wxUpdateUIEvent& event)
{
    event.Enable(m_pConversion->OnUpdateCancelConversion());
}

void CMainFrame::OnUpdateRemoveDone(wxUpdateUIEvent& event)
{
    event.Enable(true);
}

void CMainFrame::OnUpdateGoBack(wxUpdateUIEvent& event)
{
    event.Enable(m_bCanGoBack);
}

void CMainFrame::OnUpdateGoForward(wxUpdateUIEvent& event)
{
    event.Enable(m_bCanGoForward);
}

void CMainFrame::OnUpdateViewToolBar(wxUpdateUIEvent& event)
{
    event.Check(m_wndToolBar->IsShown());
}

void CMainFrame::OnUpdateViewStatusBar(wxUpdateUIEvent& event)
{
    event.Check(m_wndStatusBar->IsShown());
}
