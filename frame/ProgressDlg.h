#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/dialog.h>

#include "convert/encode/ProgressView.h"

class wxGauge;
class wxStaticText;

// The small window that follows the encoding of the current file: one centred
// line of text above a bar. Modeless, without a caption, created hidden with
// the main window; the encoder shows, moves and hides it through the
// IProgressView calls.
//
// Threads: the IProgressView calls may come from any thread, and none waits
// for the UI thread. Each call records what the encoder reports (the
// position in an atomic, the rest under a lock held only to copy it) and,
// unless an update of the window is already on its way, posts one to the UI
// thread, which shows the latest report when it gets to it. A busy window
// shows an older report for a moment; it never holds up the encode. On the UI
// thread a call shows itself at once. Once the dialog has been destroyed the
// calls are recorded and nothing more is shown; a worker that may outlive the
// dialog holds ViewForWorker() rather than the dialog itself.
class CProgressDlg : public wxDialog, public IProgressView
{
public:
    // The range the bar shows; any range of the encoder maps onto it.
    static constexpr int kBarSteps = 1000;

    // What the encoder has reported, as the last call left it.
    struct Report
    {
        bool shown = false;
        // How many times the view was shown and centred: each call is
        // carried out once, however late the window gets to it.
        std::uint64_t shows = 0;
        std::uint64_t centres = 0;
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::uint64_t pos = 0;
        std::string text;
    };

    CProgressDlg() = default;
    ~CProgressDlg() override;

    // Creates the dialog hidden, owned by parent. False when it cannot be made.
    bool Create(wxWindow* parent);

    // IProgressView. Show and Hide leave the bar and the line as they are,
    // except that a hidden dialog is cleared: the next file starts at 0 with
    // no text of the file before.
    void Show() override;
    void CenterWindow() override;
    void SetRange(std::uint64_t low, std::uint64_t high) override;
    void SetPos(std::uint64_t pos) override;
    void SetText(const std::string& text) override;
    void Hide() override;

    // The same calls, through an object that stays valid after the dialog is
    // gone.
    std::shared_ptr<IProgressView> ViewForWorker() const;

    // For tests. The latest report, whether or not the window shows it yet;
    // any thread.
    Report LatestReport() const;
    // Whether the window shows the latest report; UI thread.
    bool ShowsLatestReport() const;
    // What is shown. UI thread.
    std::string GetText() const;
    int GetBarValue() const;

private:
    class CReports;

    // UI thread: brings the window up to the latest report.
    void ShowLatestReport();
    void CentreNow();
    void ApplyPos();
    void OnCharHook(wxKeyEvent& event);
    void OnShow(wxShowEvent& event);

    wxGauge* m_progress = nullptr;
    wxStaticText* m_pText = nullptr;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::uint64_t m_pos = 0;
    // The report's counts the window has carried out. UI thread.
    std::uint64_t m_shows = 0;
    std::uint64_t m_centres = 0;
    // Whether the dialog was last shown rather than hidden. UI thread.
    bool m_bShowWanted = false;
    std::shared_ptr<CReports> m_pReports;
};
