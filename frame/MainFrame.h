#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>

#include "filelist/ChildView.h"
#include "platform/graph/FilterGraph.h"
#include "filelist/UserPrompts.h"

class CProgressDlg;
class wxStatusBar;
class wxToolBar;

// The program's one top-level window: the toolbar at the top, the file list
// pane under it, the browser pane below that, the status bar at the bottom,
// and the hidden progress dialog. It binds every command, decides which are
// enabled, lays out its panes and paints its background.
//
// Threads: UI thread, except where a member says otherwise.
class CMainFrame : public wxFrame
{
public:
    // Layout of the panes in the client area (which lies between the
    // toolbar and the status bar): a 1-pixel gap, the list pane, a strip of
    // the frame's background, then the browser pane down to the status bar.
    static constexpr int kListPaneTop = 1;
    static constexpr int kListPaneHeight = 200;
    static constexpr int kBrowserPaneTop = 204;

    CMainFrame();
    ~CMainFrame() override;

    // Creates the window and all its children, hidden. False when any of them
    // cannot be made (the window is then destroyed again).
    bool Create();

    // The dialogs, message boxes and file manager the commands use; tests put
    // their own in place.
    void SetPrompts(std::unique_ptr<IUserPrompts> prompts);
    IUserPrompts& Prompts() { return *m_pPrompts; }

    CChildView::AddResult AddFileToList(const std::string& path);

    // Places the panes for the current client size; runs on every size change
    // and when a bar is shown or hidden.
    void LayoutPanes();

    // Focus given to the main window goes to the list pane.
    void SetFocus() override;

    // Menu items put their prompt into the status bar; toolbar buttons,
    // which have none, leave it as it is.
    void DoGiveHelp(const wxString& text, bool show) override;

    // Conversion state. The conversion controller gives these their use; the
    // enable rules read the two flags, which workers may change.
    // The one decode graph, made with the frame; null if it could not be made.
    graph::RefPtr<graph::FilterGraph> m_pGraph;
    std::vector<std::string> m_pendingFiles;
    std::atomic<bool> m_bConverting{false};
    std::unique_ptr<std::thread> m_pEncodeThread;
    std::string m_strWavFile;
    std::string m_strMp3File;
    std::string m_strTempFile;
    CProgressDlg* m_dlgProgress = nullptr;
    std::atomic<bool> m_bCancel{false};

    // Whether the browser pane can go back or forward; it reports them.
    bool m_bCanGoForward = false;
    bool m_bCanGoBack = false;

    // Child windows; the frame owns them as their parent.
    wxStatusBar* m_wndStatusBar = nullptr;
    CChildView* m_wndView = nullptr;
    wxToolBar* m_wndToolBar = nullptr;
    wxWindow* m_wndBrowser = nullptr;

    // Command handlers.
    void OnAddMediaFiles(wxCommandEvent& event);
    void OnRemoveSelected(wxCommandEvent& event);
    void OnRemoveDone(wxCommandEvent& event);
    void OnOpenOutputFolder(wxCommandEvent& event);
    void OnConvertAll(wxCommandEvent& event);
    void OnCancelConversion(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnViewToolBar(wxCommandEvent& event);
    void OnViewStatusBar(wxCommandEvent& event);

    // Enable rules.
    void OnUpdateNotConverting(wxUpdateUIEvent& event);
    void OnUpdateCancelConversion(wxUpdateUIEvent& event);
    void OnUpdateRemoveDone(wxUpdateUIEvent& event);
    void OnUpdateGoBack(wxUpdateUIEvent& event);
    void OnUpdateGoForward(wxUpdateUIEvent& event);
    void OnUpdateViewToolBar(wxUpdateUIEvent& event);
    void OnUpdateViewStatusBar(wxUpdateUIEvent& event);

private:
    bool MakeToolBar();
    bool Fail();
    void CreateMenuBar();
    void BindCommands();
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnActivate(wxActivateEvent& event);

    std::unique_ptr<IUserPrompts> m_pPrompts;
};

// Sets the status of the row that holds path; any thread (see CChildView).
void SetFileStatus(CMainFrame& frame, const std::string& path, const std::string& status);
