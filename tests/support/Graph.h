#pragma once

// Decoding through the converter's graph operations in tests: the graph's
// announcements counted, and a whole decode run as the converter runs it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "convert/decode/DecodeGraph.h"
#include "platform/failure/Failure.h"
#include "support/Media.h"

namespace testsupport
{
// The text of a graph event's reason, or a note that it has none.
inline std::string TextOf(const std::optional<failure::Reason>& reason)
{
    return reason ? failure::Text(*reason) : "(no reason)";
}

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
    // Why the build or the run failed; none when neither did.
    std::optional<failure::Reason> reason;
};

// Builds, runs and waits for the run's event, as the converter does.
inline DecodeResult Decode(graph::FilterGraph* graph, const fs::path& source, const fs::path& wav)
{
    DecodeResult result;
    failure::Reason reason = failure::Reason::UnexpectedError;
    result.built = convert::BuildDecodeGraph(wav, graph, source, &reason);
    if (graph::Failed(result.built))
    {
        result.reason = reason;
        return result;
    }
    Announcements told;
    convert::RunDecodeGraph(graph, told.Target());
    if (!told.WaitFor(1))
        return result;
    convert::ReadGraphEvent(graph, result.event, &reason);
    if (result.event == graph::EC_ERRORABORT)
        result.reason = reason;
    convert::StopGraph(graph);
    return result;
}
}
