// A graph's run: streaming on a thread of its own from every source through
// the filters that lead to a sink, and the events a run queues.

#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/graph/Filters.h"
#include "platform/graph/Structure.h"

namespace graph
{
HRESULT FilterGraph::SetNotifyTarget(NotifyTarget target)
{
    std::lock_guard lock(m_eventMutex);
    m_notify = std::move(target);
    return S_OK;
}

HRESULT FilterGraph::GetEvent(GraphEvent& event, int timeoutMs)
{
    std::unique_lock lock(m_eventMutex);
    const auto ready = [&] { return !m_events.empty(); };
    if (timeoutMs < 0)
        m_eventReady.wait(lock, ready);
    else if (timeoutMs > 0)
        m_eventReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (m_events.empty())
    {
        event = GraphEvent{};
        return E_ABORT;
    }
    event = std::move(m_events.front());
    m_events.pop_front();
    return S_OK;
}

HRESULT FilterGraph::FreeEventParams(GraphEvent& event)
{
    event = GraphEvent{};
    return S_OK;
}

void FilterGraph::QueueEvent(GraphEvent event)
{
    NotifyTarget notify;
    {
        std::lock_guard lock(m_eventMutex);
        m_events.push_back(std::move(event));
        notify = m_notify;
    }
    m_eventReady.notify_all();
    if (notify)
        notify();
}

GraphState FilterGraph::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

HRESULT FilterGraph::Run()
{
    std::lock_guard control(m_controlMutex);
    std::vector<RefPtr<Filter>> filters;
    {
        std::lock_guard lock(m_mutex);
        if (IsRunning())
            return S_FALSE;
        m_state = GraphState::Running;
        filters = m_filters;
    }
    {
        std::lock_guard lock(m_eventMutex);
        m_events.clear();
    }
    m_abort.store(false);
    try
    {
        m_thread = std::thread([this, filters = std::move(filters)]() mutable { Stream(std::move(filters)); });
    }
    catch (const std::system_error&)
    {
        // No thread to stream on: the graph has not started.
        std::lock_guard lock(m_mutex);
        m_state = GraphState::Stopped;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT FilterGraph::Stop()
{
    if (std::this_thread::get_id() == m_streamingThread.load())
        return VFW_E_WRONG_STATE;
    std::lock_guard control(m_controlMutex);
    m_abort.store(true);
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    m_state = GraphState::Stopped;
    return S_OK;
}

namespace
{
// True when what leaves the filter reaches a sink: a filter without output
// pins, or one connected onwards to a filter that leads to one.
bool LeadsToSink(const Filter& filter, int depth = 0)
{
    if (!filter.HasOutputPin())
        return true;
    if (depth > 64)
        return false;
    for (std::size_t i = 0; i < filter.PinCount(); ++i)
    {
        const Pin& pin = filter.PinAt(i);
        RefPtr<Pin> peer;
        if (pin.QueryDirection() == PinDirection::Output && pin.ConnectedTo(peer) == S_OK &&
            LeadsToSink(peer->Owner(), depth + 1))
            return true;
    }
    return false;
}

void MarkReachable(Filter& filter, std::vector<Filter*>& reached)
{
    if (std::find(reached.begin(), reached.end(), &filter) != reached.end())
        return;
    reached.push_back(&filter);
    for (std::size_t i = 0; i < filter.PinCount(); ++i)
    {
        const Pin& pin = filter.PinAt(i);
        RefPtr<Pin> peer;
        if (pin.QueryDirection() == PinDirection::Output && pin.ConnectedTo(peer) == S_OK)
            MarkReachable(peer->Owner(), reached);
    }
}
}

void FilterGraph::Stream(std::vector<RefPtr<Filter>> filters)
{
    m_streamingThread.store(std::this_thread::get_id());
    RunContext ctx(m_abort);

    // The pins every source streams into, and every filter downstream of
    // them. Nothing else in the graph takes part in the run.
    std::vector<detail::SourceFilter*> sources;
    std::vector<std::vector<const Pin*>> activePins;
    std::vector<Filter*> reached;
    for (const auto& filter : filters)
    {
        auto* source = dynamic_cast<detail::SourceFilter*>(filter.get());
        if (!source)
            continue;
        std::vector<const Pin*> active;
        for (std::size_t i = 0; i < source->PinCount(); ++i)
        {
            RefPtr<Pin> peer;
            if (source->PinAt(i).ConnectedTo(peer) == S_OK && LeadsToSink(peer->Owner()))
            {
                active.push_back(&source->PinAt(i));
                MarkReachable(*source, reached);
            }
        }
        if (!active.empty())
        {
            sources.push_back(source);
            activePins.push_back(std::move(active));
        }
    }
    // Filters in the graph's order, those with output pins first, so that a
    // writer's last bytes reach a sink before the sink closes.
    std::vector<Filter*> order;
    for (const auto& filter : filters)
        if (std::find(reached.begin(), reached.end(), filter.get()) != reached.end())
            order.push_back(filter.get());
    std::stable_partition(order.begin(), order.end(), [](const Filter* f) { return f->HasOutputPin(); });

    {
        std::lock_guard links(detail::StructureLock());
        for (Filter* filter : order)
        {
            filter->m_ctx = &ctx;
            filter->m_gotEndOfStream = false;
            for (std::size_t i = 0; i < filter->PinCount(); ++i)
            {
                Pin& pin = filter->PinAt(i);
                pin.m_streamPeer = pin.QueryDirection() == PinDirection::Output ? pin.m_peer : nullptr;
            }
        }
    }

    if (sources.empty())
        ctx.Fail(VFW_E_NOT_CONNECTED, failure::Reason::NothingToDecode);
    // Sinks start first, so that whatever a filter delivers as it starts
    // finds its receiver ready.
    std::vector<Filter*> started;
    for (auto it = order.rbegin(); it != order.rend() && !ctx.HasFailed(); ++it)
    {
        started.push_back(*it);
        if (Failed((*it)->Start(ctx)))
            ctx.Fail(E_FAIL, failure::Reason::CannotStartDecode);
    }
    for (std::size_t i = 0; i < sources.size() && !ctx.HasFailed() && !ctx.Aborted(); ++i)
        sources[i]->Stream(ctx, activePins[i]);
    for (Filter* filter : order)
        if (std::find(started.begin(), started.end(), filter) != started.end())
            filter->Stop();

    bool complete = !ctx.HasFailed();
    for (Filter* filter : order)
    {
        if (!filter->HasOutputPin() && !filter->GotEndOfStream())
            complete = false;
        filter->m_ctx = nullptr;
        for (std::size_t i = 0; i < filter->PinCount(); ++i)
            filter->PinAt(i).m_streamPeer = nullptr;
    }
    const bool aborted = ctx.Aborted();
    const HRESULT error = ctx.Error();
    const std::optional<failure::Reason> reason = ctx.Reason();
    const auto damaged = static_cast<std::int64_t>(ctx.Damaged());
    filters.clear();

    // A run that was stopped reports nothing: whoever stopped it knows.
    if (!aborted)
    {
        GraphEvent event;
        if (complete)
        {
            event.code = EC_COMPLETE;
            event.param2 = damaged;
        }
        else
        {
            event.code = EC_ERRORABORT;
            event.param1 = Failed(error) ? error : E_FAIL;
            event.reason = reason.value_or(failure::Reason::DecodeDidNotFinish);
        }
        QueueEvent(std::move(event));
    }
    m_streamingThread.store(std::thread::id{});
}
}
