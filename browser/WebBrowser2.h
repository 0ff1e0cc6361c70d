#pragma once

#include <wx/string.h>
#include <wx/weakref.h>
#include <wx/webview.h>

class wxWindow;

// The web view inside the browser pane and the calls the program makes on
// it. The web view is a child window of the pane, which owns it; this
// wrapper only refers to it and notices when it is gone.
//
// When the web view could not be made, every call does nothing: the pane
// stays empty and the rest of the program works on.
//
// Threads: UI thread only.
class CWebBrowser2
{
public:
    // Makes the web view as a child of parent with the given web engine
    // (wxWebViewBackendDefault: WebKitGTK) and starts loading firstPage, the
    // first page of its history. False when it cannot be made.
    bool Create(wxWindow* parent, const wxString& firstPage, const wxString& backend = wxWebViewBackendDefault);

    // The web view, or null when there is none.
    wxWebView* GetControl() const { return m_pControl.get(); }

    // Loads a page; it loads in the background and nothing waits for it.
    void Navigate(const wxString& url);
    void GoBack();
    void GoForward();
    void Stop();
    void Refresh();

    bool CanGoBack() const;
    bool CanGoForward() const;

private:
    wxWeakRef<wxWebView> m_pControl;
};
