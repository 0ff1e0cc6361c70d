// The filter graph: the filters it holds, how pins are connected and how a
// playback graph is built for a file. Its run is in GraphRun.cpp, the classes
// it creates by identifier in ClassTable.cpp.

#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <cstdio>

#include "platform/graph/Filters.h"
#include "platform/graph/Structure.h"

namespace graph
{
RefPtr<FilterGraph> FilterGraph::Create(ClassTable classes)
{
    // Before any file is opened: FFmpeg prints nothing unless asked to.
    ff::InitLog();
    return RefPtr<FilterGraph>(new FilterGraph(std::move(classes)));
}

FilterGraph::FilterGraph(ClassTable classes) : m_classes(std::move(classes)) {}

FilterGraph::~FilterGraph()
{
    // The streaming thread uses this graph, so it has to be joined before any member goes away. A
    // std::thread destroyed while still joinable would also end the process.
    Stop();
    std::lock_guard lock(m_mutex);
    std::lock_guard links(detail::StructureLock());
    // Filters can outlive the graph through references held elsewhere, so their links and their
    // pointer back to it are cut here. Both ends of a connection belong to filters in this list,
    // which is why clearing each pin's own m_peer is enough.
    for (const auto& filter : m_filters)
    {
        for (std::size_t i = 0; i < filter->PinCount(); ++i)
            filter->PinAt(i).m_peer = nullptr;
        filter->m_graph = nullptr;
        filter->m_name.clear();
    }
}

// Reads m_state without locking: the caller must already hold m_mutex, which is not recursive.
// State is the variant that takes the lock itself.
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

// Call with m_mutex held, so the name found free stays free until the filter is listed. The number
// is added to the original name, not to the last candidate: with "Source" and "Source 0001" taken,
// the loop tries n = 1, then n = 2, and returns "Source 0002".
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
    // m_mutex comes first and the structure lock second, here and wherever both are held; the
    // reverse order could deadlock. The second lock is needed because m_graph may be set by
    // another graph, which holds a different m_mutex.
    std::lock_guard links(detail::StructureLock());
    if (filter->m_graph)
        return filter->m_graph == this ? S_FALSE : E_INVALIDARG;
    bool renamed = false;
    // The view may point into the temporary string from KindName, which lives until the end of
    // this statement; UniqueName has copied it by then.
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
    // The list may hold the last other reference. Declared before the lock, this one is released
    // after it, so a filter that dies here is destroyed with no graph lock held.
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
                // The far pin is reachable only through pin.m_peer, so its side is cleared before
                // this pointer is.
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
    // Both locks are released by now, because OfferedTypes and CheckMediaType are the filters' own
    // code and may call pin queries that take the structure lock themselves.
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
        // The pins were free at the first check, but the locks have been dropped since, so this is
        // tested again in the same locked section that makes the link.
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

// Works depth first and calls itself for the output of each new decoder. A coded stream thus takes
// two levels: the first adds the decoder, the second sees frames and adds the renderer. A level
// that fails takes out the filters it added, so the graph is left as it was found.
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
    // EnumFilters has released m_mutex when it returns, so Connect can take it inside the loop.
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
            // Without this the unused renderer would stay in the graph, and a later call could
            // find its free input pin.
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
            // Pin 0 of a decoder is its input and pin 1 its output. The recursive call fills in
            // reason itself when it fails.
            if (hr == S_OK)
                hr = RenderPin(&decoder->PinAt(1), reason);
            if (Succeeded(hr))
                return S_OK;
            // Removing the decoder also disconnects output from it; otherwise the next offered
            // type would meet VFW_E_ALREADY_CONNECTED.
            RemoveFilter(decoder.get());
            continue;
        }
    }
    // Keeps a more exact reason from the loop or from a deeper level. It is still empty when, for
    // instance, the pin offers no types at all.
    if (!reason)
        reason = failure::Reason::NothingTakesStream;
    return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Render(Pin* output)
{
    SetLastError(std::nullopt);
    std::optional<failure::Reason> reason;
    const HRESULT hr = RenderPin(output, reason);
    // RenderPin gives no reason when the pin itself is null, has the wrong direction or is already
    // connected; the general one stands in then.
    if (Failed(hr))
        SetLastError(reason.value_or(failure::Reason::CannotRenderPin));
    return hr;
}

HRESULT FilterGraph::RenderFile(const std::filesystem::path& file)
{
    SetLastError(std::nullopt);
    // Refuses before the file is opened. AddFilter makes the same test again under the lock.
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
        // A fresh reason per pin keeps a picture's failure from being reported as the sound's.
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
    // RenderPin has undone its own failed attempts, so the source is all that this call still has
    // in the graph. A file without pins also ends here, with NoAudioStream as its reason.
    if (rendered == 0)
    {
        RemoveFilter(source.get());
        SetLastError(reason.value_or(failure::Reason::NoAudioStream));
        return VFW_E_UNSUPPORTED_STREAM;
    }
    // With one audio pin rendered and one video pin refused, rendered is 1 and failed is 1: the
    // result is VFW_S_PARTIAL_RENDER, a success code, and LastError stays empty.
    return failed > 0 ? VFW_S_PARTIAL_RENDER : S_OK;
}
}
