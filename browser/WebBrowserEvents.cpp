/*
 * Turns a web view's navigated and loaded events into WM_BROWSERCMDSTATE events for m_pTarget,
 * with the command in the int and 1 or 0 for enabled in the extra long. Advise succeeds only once
 * the web view exists. Unadvise takes the handlers off again.
 */
#include "browser/WebBrowserEvents.h"

#include <wx/webview.h>

#include "browser/WebBrowser2.h"

wxDEFINE_EVENT(WM_BROWSERCMDSTATE, wxCommandEvent);

CWebBrowserEvents::CWebBrowserEvents() = default;

CWebBrowserEvents::~CWebBrowserEvents()
{
    Unadvise();
}

bool CWebBrowserEvents::Advise()
{
    // Without this, a second call on the same view would bind the handlers twice and report each
    // change twice.
    Unadvise();
    wxWebView* control = m_pBrowser != nullptr ? m_pBrowser->GetControl() : nullptr;
    if (control == nullptr)
        return false;
    control->Bind(wxEVT_WEBVIEW_NAVIGATED, &CWebBrowserEvents::OnNavigated, this);
    control->Bind(wxEVT_WEBVIEW_LOADED, &CWebBrowserEvents::OnLoaded, this);
    m_pAdvised = control;
    return true;
}

void CWebBrowserEvents::Unadvise()
{
    // Unbinds from the view that was bound, even if m_pBrowser holds another by now.
    if (wxEvtHandler* control = m_pAdvised.get())
    {
        control->Unbind(wxEVT_WEBVIEW_NAVIGATED, &CWebBrowserEvents::OnNavigated, this);
        control->Unbind(wxEVT_WEBVIEW_LOADED, &CWebBrowserEvents::OnLoaded, this);
    }
    m_pAdvised = nullptr;
}

void CWebBrowserEvents::OnNavigated(wxWebViewEvent& event)
{
    // The history has changed when a new page is under way: say for both
    // directions whether they are possible now.
    OnCommandStateChange(CSC_NAVIGATEFORWARD, m_pBrowser->CanGoForward());
    OnCommandStateChange(CSC_NAVIGATEBACK, m_pBrowser->CanGoBack());
    event.Skip();
}

void CWebBrowserEvents::OnLoaded(wxWebViewEvent& event)
{
    OnCommandStateChange(CSC_UPDATECOMMANDS, true);
    event.Skip();
}

void CWebBrowserEvents::OnCommandStateChange(int Command, bool Enable)
{
    wxEvtHandler* target = m_pTarget.get();
    if (target == nullptr)
        return;
    wxCommandEvent change(WM_BROWSERCMDSTATE);
    change.SetInt(Command);
    change.SetExtraLong(Enable ? 1 : 0);
    // The event queue owns the clone and delivers it later, from the event loop.
    wxQueueEvent(target, change.Clone());
}
