#pragma once

#include <wx/window.h>

#include "browser/WebBrowser2.h"

// The browser pane: a plain child window of the main frame whose web view
// always fills it. It asks for the start page when it is made.
//
// Threads: UI thread only.
class CIEView : public wxWindow
{
public:
    CIEView();

    // Makes the pane, and the web view in it with the given web engine, and
    // asks for the start page. False only when the pane's own window cannot
    // be made. A web view that cannot be made leaves the pane empty: the
    // list and the conversion do not need it, so the program goes on.
    bool Create(wxWindow* parent, wxWindowID id, const wxString& backend = wxWebViewBackendDefault);

    // The pane itself has nothing to type into; its web view takes the
    // focus, and an empty pane is passed over.
    bool AcceptsFocus() const override { return false; }

    CWebBrowser2 m_browser;

private:
    void OnSize(wxSizeEvent& event);
};
