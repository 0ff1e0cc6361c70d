#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/dialog.h>

#include "convert/encode/ProgressView.h"
#include "filelist/UiThread.h"

class wxGauge;
class wxStaticText;

// The small window that follows the encoding of the current file: one centred
// line of text above a bar. Modeless, without a caption, created hidden with
// the main window; the encoder shows, moves and hides it through the
// IProgressView calls.
//
// Threads: the IProgressView calls may come from a worker thread. Each is
// carried out on the UI thread while the worker waits; once the dialog has
// been destroyed they return at once and do nothing. A worker that may outlive
// the dialog holds ViewForWorker() rather than the dialog itself.
class CProgressDlg : public wxDialog, public IProgressView
{
public:
    // The range the bar shows; any range of the encoder maps onto it.
    static constexpr int kBarSteps = 1000;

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
    std::shared_ptr<IProgressView> ViewForWorker() const { return m_pWorkerView; }

    // What is shown, for tests. UI thread.
    std::string GetText() const;
    int GetBarValue() const;

    CUiThread UiThread() const { return m_uiThread; }

private:
    class CWorkerView;

    void ApplyPos();
    void OnCharHook(wxKeyEvent& event);
    void OnShow(wxShowEvent& event);

    wxGauge* m_progress = nullptr;
    wxStaticText* m_pText = nullptr;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::uint64_t m_pos = 0;
    // Whether the dialog was last shown rather than hidden. UI thread.
    bool m_bShowWanted = false;
    CUiThread m_uiThread;
    std::shared_ptr<IProgressView> m_pWorkerView;
};
