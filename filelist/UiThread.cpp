#include "filelist/UiThread.h"

#include <atomic>

#include <wx/app.h>

struct CUiThread::State
{
    // Written on the UI thread, read by posting threads.
    std::atomic<bool> closed{false};
};

CUiThread::CUiThread() : m_state(std::make_shared<State>()) {}

bool CUiThread::Post(std::function<void()> work) const
{
    if (m_state->closed)
        return false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr)
        return false;
    // The queued function holds the state, not this object, so it stays valid
    // whatever happens to the window meanwhile.
    app->CallAfter([state = m_state, work = std::move(work)] {
        if (!state->closed)
            work();
    });
    return true;
}

void CUiThread::Close()
{
    m_state->closed = true;
}

bool CUiThread::IsClosed() const
{
    return m_state->closed;
}
