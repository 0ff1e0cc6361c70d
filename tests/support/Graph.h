#pragma once

// Decoding through the converter's graph operations in tests: the graph's
// announcements counted, and a whole decode run as the converter runs it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "convert/DecodeGraph.h"
#include "support/Media.h"

namespace testsupport
{
// Counts the graph's announcements, as the conversion controller's queued
// tasks would.
class Announcements
{
public:
    graph::NotifyTarget Target()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    bool WaitFor(int count, int timeoutMs = 20000)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= count; });
    }
    int Count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

struct DecodeResult
{
    graph::HRESULT built = graph::E_FAIL;
    std::int32_t event = 0;
    std::string reason;
};

// Builds, runs and waits for the run's event, as the converter does.
inline DecodeResult Decode(graph::FilterGraph* graph, const fs::path& source, const fs::path& wav)
{
    DecodeResult result;
    result.built = convert::BuildDecodeGraph(wav, graph, source, &result.reason);
    if (graph::Failed(result.built))
        return result;
    Announcements told;
    convert::RunDecodeGraph(graph, told.Target());
    if (!told.WaitFor(1))
        return result;
    convert::ReadGraphEvent(graph, result.event, &result.reason);
    convert::StopGraph(graph);
    return result;
}
}
