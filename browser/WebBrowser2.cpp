#include "browser/WebBrowser2.h"

bool CWebBrowser2::Create(wxWindow* parent, const wxString& firstPage, const wxString& backend)
{
    if (!wxWebView::IsBackendAvailable(backend))
        return false;
    // The first page is loaded by the view's creation itself: an empty page
    // first would stand in the history and make Back possible at start.
    m_pControl = wxWebView::New(parent, wxID_ANY, firstPage, wxDefaultPosition, wxDefaultSize, backend);
    return m_pControl.get() != nullptr;
}

void CWebBrowser2::Navigate(const wxString& url)
{
    if (wxWebView* control = GetControl())
        control->LoadURL(url);
}

void CWebBrowser2::GoBack()
{
    // Going back with nowhere to go back to is no error; the view stays.
    if (wxWebView* control = GetControl(); control != nullptr && control->CanGoBack())
        control->GoBack();
}

void CWebBrowser2::GoForward()
{
    if (wxWebView* control = GetControl(); control != nullptr && control->CanGoForward())
        control->GoForward();
}

void CWebBrowser2::Stop()
{
    if (wxWebView* control = GetControl())
        control->Stop();
}

void CWebBrowser2::Refresh()
{
    if (wxWebView* control = GetControl())
        control->Reload();
}

bool CWebBrowser2::CanGoBack() const
{
    const wxWebView* control = GetControl();
    return control != nullptr && control->CanGoBack();
}

bool CWebBrowser2::CanGoForward() const
{
    const wxWebView* control = GetControl();
    return control != nullptr && control->CanGoForward();
}
