#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/graph/Filter.h"

namespace graph
{
// Class identifiers of the filters that can be created by name.
inline constexpr std::string_view CLSID_FileWriter = "8596E5F0-0DA5-11D0-BD21-00A0C911CE86";
inline constexpr std::string_view CLSID_WaveDest = "D99244B3-C802-433c-A0E9-A93562A792CA";

// The filter classes "registered on this machine": which class identifier
// strings can be created and how. A graph carries one table; a test can hand
// a graph a table without the Wave Dest.
class ClassTable
{
public:
    using Factory = std::function<RefPtr<Filter>()>;

    // The File Writer and the Wave Dest.
    static ClassTable Standard();

    void Register(std::string_view clsid, Factory factory);
    void Unregister(std::string_view clsid);
    // Creates a filter from its class identifier string (without braces, any
    // case): S_OK and the filter; RPC_S_INVALID_STRING_UUID when the string
    // is no identifier; REGDB_E_CLASSNOTREG when no such class is registered.
    HRESULT CreateInstance(std::string_view clsid, RefPtr<Filter>& filter) const;

private:
    std::vector<std::pair<std::string, Factory>> m_classes;
};

// Yields a graph's filters one at a time, in the order they were added.
using FilterEnum = Enumerator<Filter>;

// One event of a run. EC_COMPLETE: param1 S_OK, param2 the number of damaged
// packets that were skipped. EC_ERRORABORT: param1 the failure code, reason
// why the run failed (Reason::NotAMediaFile, Reason::DiskFull); other events
// carry no reason.
struct GraphEvent
{
    std::int32_t code = 0;
    HRESULT param1 = S_OK;
    std::int64_t param2 = 0;
    std::optional<failure::Reason> reason;
};

// Told once for every event the graph queues. It is called on the graph's
// streaming thread, with no lock of the graph held, and must return at once
// (queue something to another thread and leave); it must not call Stop nor
// hold the last reference to the graph.
using NotifyTarget = std::function<void()>;

enum class GraphState
{
    Stopped,
    Running,
};

// The filter graph: it holds its filters, builds a playback graph for a
// media file, connects pins, runs the whole graph on a thread of its own and
// queues the events of a run.
//
// Threads: the building operations (RenderFile ... Render) belong to one
// thread at a time and refuse to change a running graph (VFW_E_NOT_STOPPED).
// Run, Stop, GetEvent and the notify target may be used from any thread.
class FilterGraph : public RefCounted
{
public:
    static RefPtr<FilterGraph> Create(ClassTable classes = ClassTable::Standard());
    ~FilterGraph() override;

    // --- Building
    // Opens the file (judging its format by its content) and adds a source
    // filter with an output pin per audio or video stream, a decoder per
    // stream that can be decoded and a renderer behind each decoder.
    // S_OK; VFW_S_PARTIAL_RENDER when some streams could not be rendered; a
    // failure when the file cannot be opened, is no media file or has no
    // stream that can be decoded (then nothing is left in the graph, and
    // LastError says why).
    HRESULT RenderFile(const std::filesystem::path& file);
    HRESULT EnumFilters(FilterEnum& filters) const;
    // S_OK; VFW_S_DUPLICATE_NAME when the name was taken and the filter got
    // a numbered one.
    HRESULT AddFilter(const RefPtr<Filter>& filter, std::string_view name);
    // Disconnects the filter's pins and lets it go.
    HRESULT RemoveFilter(Filter* filter);
    // Connects an output pin straight to an input pin on a type both accept.
    // With a type given, only that type is tried.
    HRESULT ConnectDirect(Pin* output, Pin* input, const MediaType* type = nullptr);
    // Disconnects the pin and the pin at its other end.
    HRESULT Disconnect(Pin* pin);
    // Connects an output pin onwards: to a free input pin of a filter already
    // in the graph that accepts its type, else through new decoders to a new
    // renderer.
    HRESULT Render(Pin* output);
    const ClassTable& Classes() const { return m_classes; }
    // Why the last call of RenderFile, Render or ConnectDirect failed; none
    // when it succeeded (each call starts afresh: one graph builds one file
    // after the other).
    std::optional<failure::Reason> LastError() const;

    // --- Events
    HRESULT SetNotifyTarget(NotifyTarget target);
    // The oldest queued event. timeoutMs 0 does not wait; a negative time-out
    // waits for ever. E_ABORT when there is none.
    HRESULT GetEvent(GraphEvent& event, int timeoutMs);
    HRESULT FreeEventParams(GraphEvent& event);

    // --- Control
    // Starts streaming on the graph's thread and returns: S_OK, S_FALSE
    // when the graph runs already, E_OUTOFMEMORY when no thread can be made
    // for it. Events of earlier runs are dropped.
    HRESULT Run();
    // Ends streaming and returns once the streaming thread has finished and
    // every filter has closed its files. Idempotent, from any thread but the
    // streaming thread itself (VFW_E_WRONG_STATE there).
    HRESULT Stop();
    GraphState State() const;

private:
    explicit FilterGraph(ClassTable classes);

    // On failure, reason holds why, unless the pin itself was wrong.
    HRESULT RenderPin(Pin* output, std::optional<failure::Reason>& reason);
    HRESULT Connect(Pin* output, Pin* input, const MediaType* type);
    bool Contains(const Filter* filter) const;
    bool IsRunning() const;
    void SetLastError(std::optional<failure::Reason> reason);
    std::string UniqueName(std::string_view name, bool& renamed) const;
    void Stream(std::vector<RefPtr<Filter>> filters);
    void QueueEvent(GraphEvent event);

    const ClassTable m_classes;

    mutable std::mutex m_mutex; // the filters, the state, the last error
    std::vector<RefPtr<Filter>> m_filters;
    GraphState m_state = GraphState::Stopped;
    std::optional<failure::Reason> m_lastError;

    std::mutex m_controlMutex; // Run and Stop one at a time
    std::thread m_thread;
    std::atomic<bool> m_abort{false};
    std::atomic<std::thread::id> m_streamingThread{};

    std::mutex m_eventMutex;
    std::condition_variable m_eventReady;
    std::deque<GraphEvent> m_events;
    NotifyTarget m_notify;
};
}
