// The task queue of the window-less hosts: posted from worker threads, run
// on the thread that plays the UI thread.

#include "convert/batch/TaskQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using std::chrono::milliseconds;

TEST(TaskQueue, TasksFromManyThreadsRunOnTheRunningThreadInTheirOrder)
{
    CTaskQueue queue;
    constexpr int kThreads = 4;
    constexpr int kTasks = 250;
    const std::thread::id runner = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads); // touched by the running thread only
    int ran = 0;
    bool elsewhere = false;

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i)
                queue.Post([&, t, i] {
                    elsewhere |= std::this_thread::get_id() != runner;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    ++ran;
                });
        });
    EXPECT_TRUE(queue.RunUntil([&] { return ran == kThreads * kTasks; }, milliseconds(60000)));
    for (auto& worker : workers)
        worker.join();

    EXPECT_FALSE(elsewhere);
    for (const auto& order : seen)
    {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i)
            EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(TaskQueue, RunPendingLeavesWhatTheTasksPostForLater)
{
    CTaskQueue queue;
    std::vector<std::string> log;
    queue.Post([&] {
        log.push_back("a");
        queue.Post([&] { log.push_back("c"); });
    });
    queue.Post([&] { log.push_back("b"); });

    EXPECT_EQ(queue.RunPending(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(queue.IsEmpty());

    EXPECT_TRUE(queue.RunNext(milliseconds(0)));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.RunPending(), 0u);
}

TEST(TaskQueue, WaitsEndWhenNothingComes)
{
    CTaskQueue queue;
    EXPECT_FALSE(queue.RunNext(milliseconds(10)));
    EXPECT_FALSE(queue.RunUntil([] { return false; }, milliseconds(10)));
    // A condition that holds already needs no task.
    EXPECT_TRUE(queue.RunUntil([] { return true; }, milliseconds(0)));

    // A task that makes the condition hold ends the wait with true, even
    // though it is the last one to come.
    bool flag = false;
    std::thread worker([&] { queue.Post([&] { flag = true; }); });
    EXPECT_TRUE(queue.RunUntil([&] { return flag; }, milliseconds(60000)));
    worker.join();
}
}

// The graph thread: its tasks run on a thread of its own, in order,
// and ending it runs what is queued, and what those post, before it goes.
TEST(GraphThread, RunsTasksInOrderOnItsThreadAndFinishesTheQueueWhenEnded)
{
    std::vector<int> ran; // the graph thread's only
    std::thread::id runner;
    {
        CGraphThread thread;
        for (int i = 0; i < 100; ++i)
            thread.Post([&, i] {
                runner = std::this_thread::get_id();
                ran.push_back(i);
                if (i == 99)
                    thread.Post([&] { ran.push_back(100); });
            });
    }
    ASSERT_EQ(ran.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_NE(runner, std::this_thread::get_id());
}
