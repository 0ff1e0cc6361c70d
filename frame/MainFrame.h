#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "browser/IEView.h"
#include "browser/WebBrowserEvents.h"
#include "convert/batch/ConversionController.h"
#include "filelist/ChildView.h"
#include "filelist/UiThread.h"
#include "filelist/UserPrompts.h"
#include "frame/BatchDesktop.h"
#include "frame/ContextHelp.h"
#include "settings/SettingsPrompts.h"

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
    // the frame's background, then the browser pane, whose height is the
    // client height less 203, down to one row under the status bar's edge.
    static constexpr int kListPaneTop = 1;
    static constexpr int kListPaneHeight = 200;
    static constexpr int kBrowserPaneTop = 204;
    static constexpr int kBrowserPaneHeightLess = 203;

    CMainFrame();
    ~CMainFrame() override;

    // Creates the window and all its children, hidden. False when any of them
    // cannot be made (the window is then destroyed again).
    bool Create();

    // The dialogs, message boxes and file manager the commands use; tests put
    // their own in place.
    void SetPrompts(std::unique_ptr<IUserPrompts> prompts);
    IUserPrompts& Prompts() { return *m_pPrompts; }
    // The help contents page that the help commands open in the desktop's
    // browser; the page installed with the program, in the window's language
    // when it has one, unless set otherwise.
    static std::filesystem::path InstalledHelpContents();
    std::filesystem::path m_helpContents = InstalledHelpContents();

    // Opens the help pages at a topic (see frame/HelpTopics.h), or says that
    // no help is installed.
    void OpenHelpTopic(const std::string& topic);
    // The topic of the pane or bar that holds window; the contents for
    // anything else (nothing, the frame's own background).
    std::string TopicOfWindow(const wxWindow* window) const;
    // Shift+F1 turns this on: the next command or click on a pane opens its
    // topic instead of acting.
    bool InContextHelp() const { return m_contextHelp.IsOn(); }

    // The folder chooser of the settings sheet, likewise.
    void SetSettingsPrompts(std::unique_ptr<ISettingsPrompts> prompts);

    CChildView::AddResult AddFileToList(const std::string& path);

    // Places the panes for the current client size; runs on every size
    // change, when a bar is shown or hidden and when the window is restored.
    void LayoutPanes();
    // Places them for a client area of that size (a minimized window may
    // report 0 x 0: the panes then shrink to nothing).
    void LayoutPanes(const wxSize& client);

    // Focus given to the main window goes to the list pane.
    void SetFocus() override;

    // Menu items put their prompt into the status bar; toolbar buttons,
    // which have none, leave it as it is.
    void DoGiveHelp(const wxString& text, bool show) override;

    // The batch conversion: its state, the one decode graph and the encode
    // workers. The commands below hand it their work.
    CConversionController& Conversion() { return *m_pConversion; }
    CProgressDlg* m_dlgProgress = nullptr;

    // Listens to the browser pane and reports whether it can go back or
    // forward, which the two flags keep.
    CWebBrowserEvents m_browserEvents;
    bool m_bCanGoForward = false;
    bool m_bCanGoBack = false;

    // Child windows; the frame owns them as their parent.
    wxStatusBar* m_wndStatusBar = nullptr;
    CChildView* m_wndView = nullptr;
    wxToolBar* m_wndToolBar = nullptr;
    CIEView* m_wndBrowser = nullptr;

    // Command handlers.
    void OnAddMediaFiles(wxCommandEvent& event);
    void OnRemoveSelected(wxCommandEvent& event);
    void OnRemoveDone(wxCommandEvent& event);
    void OnOpenOutputFolder(wxCommandEvent& event);
    void OnConvertAll(wxCommandEvent& event);
    void OnCancelConversion(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnGoBack(wxCommandEvent& event);
    void OnGoForward(wxCommandEvent& event);
    void OnStopLoading(wxCommandEvent& event);
    void OnRefreshPage(wxCommandEvent& event);
    // The browser pane's report: GetInt() is the command code (1 forward,
    // 2 back, any other changes nothing), GetExtraLong() 1 when possible.
    void OnBrowserCmdState(wxCommandEvent& event);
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
    void OnClose(wxCloseEvent& event);
    void OnIconize(wxIconizeEvent& event);
    // In context-help mode a command opens its topic instead of running.
    bool TryBefore(wxEvent& event) override;

    // What the conversion needs of the window besides the list's rows (which
    // the list pane gives it): the UI thread, the progress view, and being
    // told when it has become idle.
    class CConversionServices : public IConversionServices
    {
    public:
        explicit CConversionServices(CMainFrame& frame) : m_frame(frame) {}
        void PostToUiThread(std::function<void()> task) override;
        IProgressView& GetProgressView() override;
        void OnConversionIdle() override;

    private:
        CMainFrame& m_frame;
    };

    std::unique_ptr<IUserPrompts> m_pPrompts;
    std::unique_ptr<ISettingsPrompts> m_pSettingsPrompts;
    // How the conversion's threads reach the window; closed with it.
    CUiThread m_uiThread;
    // The progress dialog as workers reach it; it stays valid, doing
    // nothing, after the dialog is gone. Declared before the controller, so
    // it outlives the controller's workers.
    std::shared_ptr<IProgressView> m_pProgressView;
    CConversionServices m_conversionServices{*this};
    // Made in Create(), once the list pane and the progress view are there.
    std::unique_ptr<CConversionController> m_pConversion;
    // The user closed the window during a batch: close once the workers are
    // gone.
    bool m_bClosePending = false;
    // Keeps the desktop awake during a batch and tells it when one has ended.
    CBatchDesktop m_batchDesktop;
    CContextHelpMode m_contextHelp;
};
