/*
 * Hands tasks from the threads that post them to the thread that runs the queue, in posting order.
 * A task is taken out under the lock but run after its release, so it may post to its own queue
 * without a deadlock. CGraphThread runs such a queue on its own thread until a posted stop is
 * reached.
 */
#include "convert/batch/TaskQueue.h"

#include <utility>

void CTaskQueue::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_one();
}

bool CTaskQueue::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.empty();
}

std::size_t CTaskQueue::RunPending()
{
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(m_mutex);
        // Tasks posted by the ones run below wait for the next call and are not in the count.
        pending.swap(m_tasks);
    }
    for (auto& task : pending)
        task();
    return pending.size();
}

bool CTaskQueue::Take(std::chrono::steady_clock::time_point deadline, std::function<void()>& task)
{
    std::unique_lock lock(m_mutex);
    // The predicate is tested before any wait, so a queued task is taken even when the deadline
    // has passed.
    if (!m_posted.wait_until(lock, deadline, [this] { return !m_tasks.empty(); }))
        return false;
    task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return true;
}

bool CTaskQueue::RunNext(std::chrono::milliseconds timeout)
{
    std::function<void()> task;
    if (!Take(std::chrono::steady_clock::now() + timeout, task))
        return false;
    task();
    return true;
}

bool CTaskQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        std::function<void()> task;
        // The deadline bounds the waiting, not a task that is already running.
        if (!Take(deadline, task))
            return done();
        task();
    }
    return true;
}

// The thread starts in the initialiser list, so the members Loop uses must be declared before
// m_thread.
CGraphThread::CGraphThread() : m_thread([this] { Loop(); }) {}

CGraphThread::~CGraphThread()
{
    // Stopping is itself a task: those posted earlier run first, and the flag is set on the thread
    // that reads it.
    m_queue.Post([this] { m_bStop = true; });
    m_thread.join();
}

void CGraphThread::Loop()
{
    while (!m_bStop)
        m_queue.RunNext(std::chrono::hours(1));
    // Whatever the tasks before the stop posted.
    while (m_queue.RunPending() > 0)
    {
    }
}
