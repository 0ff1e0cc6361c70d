#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// The UI thread's task queue for a host without a window: vornal-convert's
// main thread, or a test's thread standing in for the UI thread. Any thread
// posts; the one thread that plays the UI thread runs the tasks, in the
// order they were posted, outside the queue's lock (so a task may post).
class CUiTaskQueue
{
public:
    CUiTaskQueue() = default;
    CUiTaskQueue(const CUiTaskQueue&) = delete;
    CUiTaskQueue& operator=(const CUiTaskQueue&) = delete;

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
