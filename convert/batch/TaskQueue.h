#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A queue of tasks that one thread runs: the UI thread's queue for a host
// without a window (vornal-convert's main thread, or a test's thread
// standing in for the UI thread), and the graph thread's queue. Any thread
// posts; the one thread that owns the queue runs the tasks, in the order
// they were posted, outside the queue's lock (so a task may post).
class CTaskQueue
{
public:
    CTaskQueue() = default;
    CTaskQueue(const CTaskQueue&) = delete;
    CTaskQueue& operator=(const CTaskQueue&) = delete;

    // Any thread; returns at once.
    void Post(std::function<void()> task);

    // Whether no task is waiting. Any thread.
    bool IsEmpty() const;

    // Runs the tasks waiting now, but none that they post; how many ran.
    std::size_t RunPending();

    // Waits up to timeout for a task and runs it; false when none came.
    bool RunNext(std::chrono::milliseconds timeout);

    // Runs tasks as they come until done() holds; false when it still does
    // not hold after timeout. done() is checked before each task, never
    // under the queue's lock.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    // Takes the oldest task, waiting until deadline; false when none came.
    bool Take(std::chrono::steady_clock::time_point deadline, std::function<void()>& task);

    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

// The thread the filter graph is built and run on: a thread of its own that
// runs posted tasks one after the other, in the order they were posted. The
// destructor runs what is still queued (and what that posts), then ends the
// thread; it waits for the thread, so it must not run on a thread that may
// not block.
class CGraphThread
{
public:
    CGraphThread();
    ~CGraphThread();
    CGraphThread(const CGraphThread&) = delete;
    CGraphThread& operator=(const CGraphThread&) = delete;

    // Any thread; returns at once.
    void Post(std::function<void()> task) { m_queue.Post(std::move(task)); }

private:
    void Loop();

    CTaskQueue m_queue;
    // The graph thread only: set by the last task the destructor posts.
    bool m_bStop = false;
    std::thread m_thread;
};
