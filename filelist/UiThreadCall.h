#pragma once

#include <functional>
#include <memory>

// Runs work on the UI thread on behalf of another thread and makes the caller
// wait until it is done, the way a worker's sent window message used to.
//
// A window that worker threads may call keeps one of these and calls Close()
// when it goes away (its destructor). From then on no queued work runs, every
// waiting caller is released, and later calls return at once: a worker never
// hangs on a window that has closed. Workers may hold the call object through
// its shared pointer after the window is gone.
//
// Threads: RunAndWait from any thread; on the UI thread it runs the work at
// once. Close and the queued work run on the UI thread only, so work that has
// started can rely on the window being alive until it returns.
class CUiThreadCall
{
public:
    static std::shared_ptr<CUiThreadCall> Make();
    ~CUiThreadCall();

    // Returns true when the work ran, false when the window had closed (or no
    // application object exists to run it).
    bool RunAndWait(std::function<void()> work);

    // UI thread only.
    void Close();
    bool IsClosed() const;

    // Calls waiting to be run on the UI thread; for tests that need to close a
    // window while a worker waits on it.
    int WaitingCalls() const;

private:
    CUiThreadCall() = default;
    struct Pending;
    struct State;
    std::shared_ptr<State> m_state;
};
