#pragma once

#include <wx/event.h>
#include <wx/weakref.h>

class CWebBrowser2;
class wxWebViewEvent;

// The browser pane's report that going back or forward has become possible
// or impossible, queued to the frame: GetInt() is the command code (below),
// GetExtraLong() is 1 when the command is possible and 0 when not.
wxDECLARE_EVENT(WM_BROWSERCMDSTATE, wxCommandEvent);

// Command codes of a command-state change.
enum BrowserCommand : int
{
    CSC_UPDATECOMMANDS = -1, // a general update, about no command in particular
    CSC_NAVIGATEFORWARD = 1,
    CSC_NAVIGATEBACK = 2,
};

// Listens to the web view's navigation and turns it into command-state
// changes for Back and Forward, which it forwards to a target (the frame).
//
// The frame points m_pBrowser at the pane's browser, sets m_pTarget and
// calls Advise(); Unadvise() (or destruction) ends the listening. Neither
// the web view nor the target need outlive this object: a target that is
// gone receives nothing.
//
// Threads: UI thread only; the web view reports there.
class CWebBrowserEvents : public wxEvtHandler
{
public:
    CWebBrowserEvents();
    ~CWebBrowserEvents() override;

    // Starts listening to m_pBrowser's web view. False when there is no web
    // view (Back and Forward then stay impossible).
    bool Advise();
    void Unadvise();

    // Forwards one change to the target as WM_BROWSERCMDSTATE.
    void OnCommandStateChange(int Command, bool Enable);

    CWebBrowser2* m_pBrowser = nullptr;
    wxWeakRef<wxEvtHandler> m_pTarget;

private:
    void OnNavigated(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);

    wxWeakRef<wxEvtHandler> m_pAdvised;
};
