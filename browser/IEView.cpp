/*
 * Keeps a web view filling a pane window: Create gives the view its first size, and OnSize follows
 * later resizes of the pane.
 */
#include "browser/IEView.h"

#include <wx/settings.h>

#include "browser/StartPage.h"

CIEView::CIEView() = default;

bool CIEView::Create(wxWindow* parent, wxWindowID id, const wxString& backend)
{
    if (!wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize, 0, "browserpane"))
        return false;
    // What shows while the first page loads, or for good without a web view.
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    Bind(wxEVT_SIZE, &CIEView::OnSize, this);

    // A size event handled before the view exists finds no control, so the first size is set here.
    if (m_browser.Create(this, StartPageUrl(), backend))
        m_browser.GetControl()->SetSize(GetClientSize());
    return true;
}

void CIEView::OnSize(wxSizeEvent& event)
{
    if (wxWebView* control = m_browser.GetControl())
    {
        control->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
        control->Refresh();
    }
    event.Skip();
}
