#include "app/SignalClose.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/weakref.h>

#include "platform/shell/CloseSignals.h"

namespace
{
// How soon a close held up by a modal dialog is tried again: long enough for
// an ended dialog's loop to have returned.
constexpr int kRetryMs = 100;
}

CSignalClose::CSignalClose(wxWindow* mainWindow) : m_pMainWindow(mainWindow)
{
    Register();
    m_retry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TryClose(); });
    shell::WatchCloseSignals([this](int) { OnCloseSignal(); });
}

CSignalClose::~CSignalClose()
{
    shell::WatchCloseSignals(nullptr);
    m_retry.Stop();
    Unregister();
}

void CSignalClose::OnCloseSignal()
{
    m_bCloseRequested = true;
    // Dialogs of our own are ended as Cancel would end them; their loops
    // return before the window is closed.
    for (wxDialog* dialog : m_modalDialogs)
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    TryClose();
}

int CSignalClose::Enter(wxDialog* dialog)
{
    m_modalDialogs.push_back(dialog);
    return wxID_NONE; // the dialog runs as usual
}

void CSignalClose::Exit(wxDialog* dialog)
{
    const auto found = std::find(m_modalDialogs.begin(), m_modalDialogs.end(), dialog);
    if (found != m_modalDialogs.end())
        m_modalDialogs.erase(found);
}

void CSignalClose::TryClose()
{
    if (!m_bCloseRequested)
        return;
    if (!m_modalDialogs.empty())
    {
        m_retry.StartOnce(kRetryMs);
        return;
    }
    // The close box's way: the window cancels a batch and closes once it is
    // idle, without the loop waiting for a worker.
    if (m_pMainWindow)
        m_pMainWindow->Close();
    // The signal came through a loop source of its own, not as a toolkit
    // event: without a nudge, the idle time that destroys the closed window
    // would wait for the next mouse move.
    wxWakeUpIdle();
}
