#pragma once

#include <functional>
#include <memory>

// The UI thread as the program's other threads reach it: they post work to
// it and go on at once. Nothing ever waits for the UI thread through this.
//
// A window that posts work for itself keeps one of these and calls Close()
// when it goes away (its destructor); from then on no posted work runs and
// Post refuses more. Threads may keep a copy after the window is gone: the
// copies share one state.
//
// Threads: Post from any thread; the work runs on the UI thread, in the
// order it was posted. Close on the UI thread only, so work that has started
// can rely on the window being alive until it returns.
class CUiThread
{
public:
    CUiThread();

    // Queues work for the UI thread and returns at once, also on the UI
    // thread itself. False when it will not run: the window has closed, or
    // there is no application object to run it.
    bool Post(std::function<void()> work) const;

    // UI thread only.
    void Close();
    bool IsClosed() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
