#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/graph/FileWriter.h"
#include "platform/graph/Filters.h"
#include "platform/graph/Structure.h"
#include "platform/graph/WaveDest.h"

namespace graph
{
namespace
{
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, or empty when the
// text is no class identifier.
std::string NormalizeClsid(std::string_view text)
{
    if (text.size() != 36)
        return {};
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : !std::isxdigit(c))
            return {};
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}
}

ClassTable ClassTable::Standard()
{
    ClassTable table;
    table.Register(CLSID_FileWriter, [] { return RefPtr<Filter>(new FileWriter); });
    table.Register(CLSID_WaveDest, [] { return RefPtr<Filter>(new WaveDest); });
    return table;
}

void ClassTable::Register(std::string_view clsid, Factory factory)
{
    Unregister(clsid);
    m_classes.emplace_back(NormalizeClsid(clsid), std::move(factory));
}

void ClassTable::Unregister(std::string_view clsid)
{
    const std::string key = NormalizeClsid(clsid);
    std::erase_if(m_classes, [&](const auto& entry) { return entry.first == key; });
}

HRESULT ClassTable::CreateInstance(std::string_view clsid, RefPtr<Filter>& filter) const
{
    filter.reset();
    const std::string key = NormalizeClsid(clsid);
    if (key.empty())
        return RPC_S_INVALID_STRING_UUID;
    for (const auto& [id, factory] : m_classes)
    {
        if (id != key)
            continue;
        filter = factory();
        return filter ? S_OK : E_OUTOFMEMORY;
    }
    return REGDB_E_CLASSNOTREG;
}

RefPtr<FilterGraph> FilterGraph::Create(ClassTable classes)
{
    // Before any file is opened: FFmpeg prints nothing unless asked to.
    ff::InitLog();
    return RefPtr<FilterGraph>(new FilterGraph(std::move(classes)));
}

FilterGraph::FilterGraph(ClassTable classes) : m_classes(std::move(classes)) {}

FilterGraph::~FilterGraph()
{
    Stop();
    std::lock_guard lock(m_mutex);
    std::lock_guard links(detail::StructureLock());
    for (const auto& filter : m_filters)
    {
        for (std::size_t i = 0; i < filter->PinCount(); ++i)
            filter->PinAt(i).m_peer = nullptr;
        filter->m_graph = nullptr;
        filter->m_name.clear();
    }
}

bool FilterGraph::IsRunning() const
{
    return m_state == GraphState::Running;
}

bool FilterGraph::Contains(const Filter* filter) const
{
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const RefPtr<Filter>& f) { return f.get() == filter; });
}

void FilterGraph::SetLastError(std::optional<failure::Reason> reason)
{
    std::lock_guard lock(m_mutex);
    m_lastError = reason;
}

std::optional<failure::Reason> FilterGraph::LastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

HRESULT FilterGraph::EnumFilters(FilterEnum& filters) const
{
    std::lock_guard lock(m_mutex);
    filters = FilterEnum(m_filters);
    return S_OK;
}

std::string FilterGraph::UniqueName(std::string_view name, bool& renamed) const
{
    auto taken = [&](const std::string& candidate) {
        return std::any_of(m_filters.begin(), m_filters.end(),
                           [&](const RefPtr<Filter>& f) { return f->m_name == candidate; });
    };
    std::string candidate(name);
    renamed = false;
    for (int n = 1; taken(candidate); ++n)
    {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " %04d", n);
        candidate = std::string(name) + suffix;
        renamed = true;
    }
    return candidate;
}

HRESULT FilterGraph::AddFilter(const RefPtr<Filter>& filter, std::string_view name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (IsRunning())
        return VFW_E_NOT_STOPPED;
    std::lock_guard links(detail::StructureLock());
    if (filter->m_graph)
        return filter->m_graph == this ? S_FALSE : E_INVALIDARG;
    bool renamed = false;
    std::string unique = UniqueName(name.empty() ? std::string_view(filter->KindName()) : name, renamed);
    filter->m_graph = this;
    filter->m_name = std::move(unique);
    m_filters.push_back(filter);
    return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT FilterGraph::RemoveFilter(Filter* filter)
{
    if (!filter)
        return E_POINTER;
    RefPtr<Filter> keep(filter);
    std::lock_guard lock(m_mutex);
    if (IsRunning())
        return VFW_E_NOT_STOPPED;
    auto it =
        std::find_if(m_filters.begin(), m_filters.end(), [&](const RefPtr<Filter>& f) { return f.get() == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    {
        std::lock_guard links(detail::StructureLock());
        for (std::size_t i = 0; i < filter->PinCount(); ++i)
        {
            Pin& pin = filter->PinAt(i);
            if (pin.m_peer)
            {
                pin.m_peer->m_peer = nullptr;
                pin.m_peer->m_type = MediaType{};
                pin.m_peer = nullptr;
                pin.m_type = MediaType{};
            }
        }
        filter->m_graph = nullptr;
        filter->m_name.clear();
    }
    m_filters.erase(it);
    return S_OK;
}

HRESULT FilterGraph::Connect(Pin* output, Pin* input, const MediaType* type)
{
    if (!output || !input)
        return E_POINTER;
    if (output->QueryDirection() != PinDirection::Output || input->QueryDirection() != PinDirection::Input)
        return VFW_E_INVALID_DIRECTION;
    std::vector<MediaType> offered;
    {
        std::lock_guard lock(m_mutex);
        if (IsRunning())
            return VFW_E_NOT_STOPPED;
        if (!Contains(&output->Owner()) || !Contains(&input->Owner()))
            return VFW_E_NOT_IN_GRAPH;
        std::lock_guard links(detail::StructureLock());
        if (output->m_peer || input->m_peer)
            return VFW_E_ALREADY_CONNECTED;
    }
    if (&output->Owner() == &input->Owner())
        return VFW_E_CANNOT_CONNECT;
    if (type)
        offered.push_back(*type);
    else
        offered = output->Owner().OfferedTypes(*output);
    for (const MediaType& candidate : offered)
    {
        if (Failed(input->Owner().CheckMediaType(*input, candidate)))
            continue;
        std::lock_guard lock(m_mutex);
        std::lock_guard links(detail::StructureLock());
        if (output->m_peer || input->m_peer)
            return VFW_E_ALREADY_CONNECTED;
        output->m_peer = input;
        input->m_peer = output;
        output->m_type = candidate;
        input->m_type = candidate;
        return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT FilterGraph::ConnectDirect(Pin* output, Pin* input, const MediaType* type)
{
    SetLastError(std::nullopt);
    const HRESULT hr = Connect(output, input, type);
    if (hr == VFW_E_NO_ACCEPTABLE_TYPES)
        SetLastError(failure::Reason::PinsAgreeOnNoType);
    return hr;
}

HRESULT FilterGraph::Disconnect(Pin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (IsRunning())
        return VFW_E_NOT_STOPPED;
    std::lock_guard links(detail::StructureLock());
    if (!pin->m_peer)
        return S_FALSE;
    pin->m_peer->m_peer = nullptr;
    pin->m_peer->m_type = MediaType{};
    pin->m_peer = nullptr;
    pin->m_type = MediaType{};
    return S_OK;
}

HRESULT FilterGraph::RenderPin(Pin* output, std::optional<failure::Reason>& reason)
{
    if (!output)
        return E_POINTER;
    if (output->QueryDirection() != PinDirection::Output)
        return VFW_E_INVALID_DIRECTION;
    {
        RefPtr<Pin> peer;
        if (output->ConnectedTo(peer) == S_OK)
            return VFW_E_ALREADY_CONNECTED;
    }
    // First a filter that is in the graph already and has a free input pin
    // that takes the type.
    FilterEnum filters;
    EnumFilters(filters);
    for (RefPtr<Filter> filter; filters.Next(filter) == S_OK;)
    {
        if (filter.get() == &output->Owner())
            continue;
        for (std::size_t i = 0; i < filter->PinCount(); ++i)
        {
            Pin& input = filter->PinAt(i);
            RefPtr<Pin> peer;
            if (input.QueryDirection() != PinDirection::Input || input.ConnectedTo(peer) == S_OK)
                continue;
            if (Connect(output, &input, nullptr) == S_OK)
                return S_OK;
        }
    }
    // Then new filters: a renderer for frames, a decoder (and onwards) for
    // coded packets.
    const std::vector<MediaType> offered = output->Owner().OfferedTypes(*output);
    for (const MediaType& type : offered)
    {
        if (type.sub == SubType::Frames && type.major != MajorType::Stream)
        {
            RefPtr<Filter> renderer(new detail::RendererFilter(type.major));
            AddFilter(renderer, renderer->KindName());
            const HRESULT hr = Connect(output, &renderer->PinAt(0), &type);
            if (hr == S_OK)
                return S_OK;
            RemoveFilter(renderer.get());
            reason = failure::Reason::CannotPlayStream;
            continue;
        }
        if (type.sub == SubType::Packets)
        {
            failure::Reason refused = failure::Reason::UnexpectedError;
            RefPtr<Filter> decoder = RefPtr<Filter>(detail::DecoderFilter::Create(type, refused));
            if (!decoder)
            {
                reason = refused;
                continue;
            }
            AddFilter(decoder, decoder->KindName());
            HRESULT hr = Connect(output, &decoder->PinAt(0), &type);
            if (hr == S_OK)
                hr = RenderPin(&decoder->PinAt(1), reason);
            if (Succeeded(hr))
                return S_OK;
            RemoveFilter(decoder.get());
            continue;
        }
    }
    if (!reason)
        reason = failure::Reason::NothingTakesStream;
    return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Render(Pin* output)
{
    SetLastError(std::nullopt);
    std::optional<failure::Reason> reason;
    const HRESULT hr = RenderPin(output, reason);
    if (Failed(hr))
        SetLastError(reason.value_or(failure::Reason::CannotRenderPin));
    return hr;
}

HRESULT FilterGraph::RenderFile(const std::filesystem::path& file)
{
    SetLastError(std::nullopt);
    if (State() == GraphState::Running)
        return VFW_E_NOT_STOPPED;
    HRESULT hr = S_OK;
    failure::Reason refused = failure::Reason::UnexpectedError;
    RefPtr<detail::SourceFilter> source = detail::SourceFilter::Open(file, hr, refused);
    if (!source)
    {
        SetLastError(refused);
        return hr;
    }
    hr = AddFilter(RefPtr<Filter>(source), file.string());
    if (Failed(hr))
        return hr;

    int rendered = 0;
    int failed = 0;
    std::optional<failure::Reason> reason;
    for (std::size_t i = 0; i < source->PinCount(); ++i)
    {
        std::optional<failure::Reason> pinReason;
        if (Succeeded(RenderPin(&source->PinAt(i), pinReason)))
        {
            ++rendered;
        }
        else
        {
            ++failed;
            // What went wrong with the sound is what a user needs to hear;
            // a picture that cannot be shown is nothing to a converter.
            const auto types = source->OfferedTypes(source->PinAt(i));
            if (!reason && !types.empty() && types.front().major == MajorType::Audio)
                reason = pinReason;
        }
    }
    if (rendered == 0)
    {
        RemoveFilter(source.get());
        SetLastError(reason.value_or(failure::Reason::NoAudioStream));
        return VFW_E_UNSUPPORTED_STREAM;
    }
    return failed > 0 ? VFW_S_PARTIAL_RENDER : S_OK;
}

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
    m_thread = std::thread([this, filters = std::move(filters)]() mutable { Stream(std::move(filters)); });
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
