#pragma once

#include <memory>
#include <vector>

#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

class wxDialog;

// Closes the main window when the program gets SIGTERM, SIGINT or SIGHUP,
// the way its close box does: a batch under way is cancelled, its temporary
// files are removed and the program exits normally once the window is gone.
//
// The signals reach it from the UI loop (see shell::WatchCloseSignals),
// never from a signal handler. A modal dialog open at that moment is ended
// first (Cancel); a dialog the toolkit runs by itself (a message box) is
// waited for, since closing its owner under it is not safe.
//
// Threads: UI thread only. Make one after the main window, before the loop.
class CSignalClose : private wxModalDialogHook
{
public:
    explicit CSignalClose(wxWindow* mainWindow);
    ~CSignalClose() override;

    CSignalClose(const CSignalClose&) = delete;
    CSignalClose& operator=(const CSignalClose&) = delete;

    // What a signal does; public so that tests can ask for it directly.
    void OnCloseSignal();

private:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    void TryClose();

    // Gone once the window has been destroyed; later signals then do nothing.
    wxWeakRef<wxWindow> m_pMainWindow;
    std::vector<wxDialog*> m_modalDialogs;
    bool m_bCloseRequested = false;
    wxTimer m_retry;
};
