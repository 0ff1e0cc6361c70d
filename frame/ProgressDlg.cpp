#include "frame/ProgressDlg.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "filelist/UiThread.h"

namespace
{
constexpr int kTextId = 1009;
constexpr int kBarId = 1000;
}

// What the encoder reports, kept for the UI thread to show. The position,
// reported for every chunk, is an atomic; the rest changes a few times a file
// and sits under a lock held only to copy it.
class CProgressDlg::CReports : public IProgressView, public std::enable_shared_from_this<CReports>
{
public:
    explicit CReports(CProgressDlg* dialog) : m_dialog(dialog) {}

    void Show() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_report.shown = true;
            ++m_report.shows;
        }
        Changed();
    }
    void CenterWindow() override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_report.centres;
        }
        Changed();
    }
    void SetRange(std::uint64_t low, std::uint64_t high) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_report.low = low;
            m_report.high = high;
        }
        Changed();
    }
    void SetPos(std::uint64_t pos) override
    {
        m_pos = pos;
        Changed();
    }
    void SetText(const std::string& text) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_report.text = text;
        }
        Changed();
    }
    void Hide() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_report.shown = false;
            m_report.text.clear();
            m_pos = 0;
        }
        Changed();
    }

    Report Latest() const
    {
        std::lock_guard lock(m_mutex);
        Report report = m_report;
        report.pos = m_pos;
        return report;
    }

    bool IsUpdatePosted() const { return m_bUpdatePosted; }

    // UI thread, from the dialog's destructor: nothing more is shown.
    void Close() { m_uiThread.Close(); }

private:
    void Changed()
    {
        if (wxIsMainThread())
        {
            if (!m_uiThread.IsClosed())
                m_dialog->ShowLatestReport();
            return;
        }
        // One update on its way is enough: it shows whatever was reported
        // last when it runs. It lowers the flag before it reads the report,
        // so nothing reported after it has read goes unshown.
        if (m_bUpdatePosted.exchange(true))
            return;
        m_uiThread.Post([self = shared_from_this()] {
            self->m_bUpdatePosted = false;
            self->m_dialog->ShowLatestReport();
        });
    }

    // Used only on the UI thread while m_uiThread is open.
    CProgressDlg* m_dialog;
    CUiThread m_uiThread;
    mutable std::mutex m_mutex;
    Report m_report; // its pos is m_pos
    std::atomic<std::uint64_t> m_pos{0};
    std::atomic<bool> m_bUpdatePosted{false};
};

CProgressDlg::~CProgressDlg()
{
    if (m_pReports)
        m_pReports->Close();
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

    m_pReports = std::make_shared<CReports>(this);
    Bind(wxEVT_CHAR_HOOK, &CProgressDlg::OnCharHook, this);
    Bind(wxEVT_SHOW, &CProgressDlg::OnShow, this);
    return true;
}

std::shared_ptr<IProgressView> CProgressDlg::ViewForWorker() const
{
    return m_pReports;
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
    m_pReports->Show();
}

void CProgressDlg::CenterWindow()
{
    m_pReports->CenterWindow();
}

void CProgressDlg::SetRange(std::uint64_t low, std::uint64_t high)
{
    m_pReports->SetRange(low, high);
}

void CProgressDlg::SetPos(std::uint64_t pos)
{
    m_pReports->SetPos(pos);
}

void CProgressDlg::SetText(const std::string& text)
{
    m_pReports->SetText(text);
}

void CProgressDlg::Hide()
{
    m_pReports->Hide();
}

void CProgressDlg::ShowLatestReport()
{
    const Report report = m_pReports->Latest();
    m_low = report.low;
    m_high = report.high;
    m_pos = report.pos;
    ApplyPos();
    const wxString text = wxString::FromUTF8(report.text);
    if (m_pText->GetLabel() != text)
        m_pText->SetLabel(text);

    if (!report.shown)
    {
        m_bShowWanted = false;
        wxDialog::Hide();
    }
    else if (report.shows != m_shows)
    {
        m_bShowWanted = true;
        wxDialog::Show();
    }
    m_shows = report.shows;
    if (report.centres != m_centres)
    {
        m_centres = report.centres;
        CentreNow();
    }
}

void CProgressDlg::CentreNow()
{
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

CProgressDlg::Report CProgressDlg::LatestReport() const
{
    return m_pReports->Latest();
}

bool CProgressDlg::ShowsLatestReport() const
{
    return !m_pReports->IsUpdatePosted();
}

std::string CProgressDlg::GetText() const
{
    return m_pText->GetLabel().utf8_string();
}

int CProgressDlg::GetBarValue() const
{
    return m_progress->GetValue();
}
