#include "filelist/UiThread.h"

#include <condition_variable>
#include <list>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

struct CUiThread::Pending
{
    std::function<void()> work;
    bool finished = false;
    bool ran = false;
};

struct CUiThread::State
{
    mutable std::mutex mutex;
    std::condition_variable finished;
    bool closed = false;
    std::list<std::shared_ptr<Pending>> waiting;

    bool IsClosed() const
    {
        std::lock_guard lock(mutex);
        return closed;
    }

    void Finish(const std::shared_ptr<Pending>& call, bool ran)
    {
        {
            std::lock_guard lock(mutex);
            call->ran = ran;
            call->finished = true;
        }
        finished.notify_all();
    }

    // UI thread.
    void RunQueued(const std::shared_ptr<Pending>& call)
    {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return; // Close() has released the caller already
            waiting.remove(call);
        }
        try
        {
            call->work();
        }
        catch (...)
        {
            // Nothing may escape into the event loop; the caller learns only
            // that the call is over.
        }
        Finish(call, true);
    }
};

CUiThread::CUiThread() : m_state(std::make_shared<State>()) {}

bool CUiThread::Post(std::function<void()> work) const
{
    if (m_state->IsClosed())
        return false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr)
        return false;
    // The queued function holds the state, not this object, so it stays valid
    // whatever happens to the window meanwhile.
    app->CallAfter([state = m_state, work = std::move(work)] {
        if (!state->IsClosed())
            work();
    });
    return true;
}

bool CUiThread::RunAndWait(std::function<void()> work) const
{
    if (wxIsMainThread())
    {
        if (IsClosed())
            return false;
        work();
        return true;
    }

    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr)
        return false;

    auto call = std::make_shared<Pending>();
    call->work = std::move(work);
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return false;
        m_state->waiting.push_back(call);
    }
    std::shared_ptr<State> state = m_state;
    app->CallAfter([state, call] { state->RunQueued(call); });

    std::unique_lock lock(m_state->mutex);
    m_state->finished.wait(lock, [&] { return call->finished; });
    return call->ran;
}

void CUiThread::Close()
{
    std::list<std::shared_ptr<Pending>> released;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        released.swap(m_state->waiting);
    }
    for (const auto& call : released)
        m_state->Finish(call, false);
}

bool CUiThread::IsClosed() const
{
    return m_state->IsClosed();
}

int CUiThread::WaitingCalls() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->waiting.size());
}
