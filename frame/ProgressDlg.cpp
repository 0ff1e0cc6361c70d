#include "frame/ProgressDlg.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace
{
constexpr int kTextId = 1009;
constexpr int kBarId = 1000;
}

// Forwards every call to the dialog through its UI thread, which does nothing
// once the dialog is gone; holds no pointer that could dangle in use.
class CProgressDlg::CWorkerView : public IProgressView
{
public:
    CWorkerView(CProgressDlg* dialog, CUiThread uiThread) : m_dialog(dialog), m_uiThread(std::move(uiThread))
    {
    }

    void Show() override
    {
        Run([](CProgressDlg& d) {
            d.m_bShowWanted = true;
            d.wxDialog::Show();
        });
    }
    void CenterWindow() override
    {
        Run([](CProgressDlg& d) { d.CenterWindow(); });
    }
    void SetRange(std::uint64_t low, std::uint64_t high) override
    {
        Run([=](CProgressDlg& d) { d.SetRange(low, high); });
    }
    void SetPos(std::uint64_t pos) override
    {
        Run([=](CProgressDlg& d) { d.SetPos(pos); });
    }
    void SetText(const std::string& text) override
    {
        Run([&text](CProgressDlg& d) { d.SetText(text); });
    }
    void Hide() override
    {
        Run([](CProgressDlg& d) { d.Hide(); });
    }

private:
    template <typename Work>
    void Run(Work work)
    {
        CProgressDlg* dialog = m_dialog;
        m_uiThread.RunAndWait([dialog, &work] { work(*dialog); });
    }

    CProgressDlg* m_dialog;
    CUiThread m_uiThread;
};

CProgressDlg::~CProgressDlg()
{
    m_uiThread.Close();
}

bool CProgressDlg::Create(wxWindow* parent)
{
    // A thin border and no caption: no title, no close box, not movable.
    if (!wxDialog::Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE))
        return false;

    // The layout is set in dialog units, so it follows the font as dialogs do.
    SetClientSize(ConvertDialogToPixels(wxSize(270, 37)));
    m_pText = new wxStaticText(this, kTextId, wxEmptyString, ConvertDialogToPixels(wxPoint(7, 7)),
                               ConvertDialogToPixels(wxSize(256, 8)), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_progress = new wxGauge(this, kBarId, kBarSteps, ConvertDialogToPixels(wxPoint(7, 17)),
                             ConvertDialogToPixels(wxSize(256, 13)), wxGA_HORIZONTAL);

    m_pWorkerView = std::make_shared<CWorkerView>(this, m_uiThread);
    Bind(wxEVT_CHAR_HOOK, &CProgressDlg::OnCharHook, this);
    Bind(wxEVT_SHOW, &CProgressDlg::OnShow, this);
    return true;
}

void CProgressDlg::OnCharHook(wxKeyEvent& event)
{
    // Enter and Escape only hide the dialog; the encode goes on.
    switch (event.GetKeyCode())
    {
    case WXK_ESCAPE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        Hide();
        return;
    default:
        event.Skip();
    }
}

void CProgressDlg::OnShow(wxShowEvent& event)
{
    // Shown and hidden again quickly (two short files), the dialog may be
    // mapped by the display server after the hide, and the toolkit then
    // shows it once more on its own; it stays hidden.
    if (event.IsShown() && !m_bShowWanted)
    {
        wxDialog::Hide();
        return;
    }
    event.Skip();
}

void CProgressDlg::Show()
{
    m_pWorkerView->Show();
}

void CProgressDlg::CenterWindow()
{
    if (!wxIsMainThread())
    {
        m_pWorkerView->CenterWindow();
        return;
    }
    // Over the main window; on the screen when it is minimized or hidden,
    // where centring over it would put the dialog out of sight.
    const auto* owner = wxDynamicCast(GetParent(), wxTopLevelWindow);
    if (owner != nullptr && owner->IsShown() && !owner->IsIconized())
    {
        CentreOnParent();
        return;
    }
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxSize size = GetSize();
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
}

void CProgressDlg::SetRange(std::uint64_t low, std::uint64_t high)
{
    if (!wxIsMainThread())
    {
        m_pWorkerView->SetRange(low, high);
        return;
    }
    m_low = low;
    m_high = high;
    ApplyPos();
}

void CProgressDlg::SetPos(std::uint64_t pos)
{
    if (!wxIsMainThread())
    {
        m_pWorkerView->SetPos(pos);
        return;
    }
    m_pos = pos;
    ApplyPos();
}

void CProgressDlg::ApplyPos()
{
    // The encoder's range is a byte count that can pass what the bar holds;
    // show the fraction instead.
    int value = 0;
    if (m_high > m_low && m_pos > m_low)
    {
        const long double fraction =
            static_cast<long double>(std::min(m_pos, m_high) - m_low) / static_cast<long double>(m_high - m_low);
        value = static_cast<int>(fraction * kBarSteps);
    }
    m_progress->SetValue(value);
}

void CProgressDlg::SetText(const std::string& text)
{
    if (!wxIsMainThread())
    {
        m_pWorkerView->SetText(text);
        return;
    }
    m_pText->SetLabel(wxString::FromUTF8(text));
}

void CProgressDlg::Hide()
{
    if (!wxIsMainThread())
    {
        m_pWorkerView->Hide();
        return;
    }
    m_bShowWanted = false;
    wxDialog::Hide();
    // The next file starts from nothing, not from what this one showed last.
    m_pos = 0;
    ApplyPos();
    m_pText->SetLabel(wxEmptyString);
}

std::string CProgressDlg::GetText() const
{
    return m_pText->GetLabel().utf8_string();
}

int CProgressDlg::GetBarValue() const
{
    return m_progress->GetValue();
}
