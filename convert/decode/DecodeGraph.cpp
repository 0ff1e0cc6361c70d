#include "convert/decode/DecodeGraph.h"

#include "platform/graph/WaveDest.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace convert
{
using namespace graph;

namespace
{
// Calls fn(pin) for each of the filter's pins of one direction, in order.
template <class Fn>
HRESULT ForEachPin(Filter* filter, PinDirection direction, Fn fn)
{
    if (!filter)
        return E_POINTER;
    PinEnum pins;
    const HRESULT hr = filter->EnumPins(pins);
    if (Failed(hr))
        return hr;
    for (RefPtr<Pin> pin; pins.Next(pin) == S_OK;)
        if (pin->QueryDirection() == direction)
            fn(pin);
    return S_OK;
}

std::mutex g_openHookMutex;
SourceOpenHook g_openHook;
}

void SetSourceOpenHook(SourceOpenHook hook)
{
    std::lock_guard lock(g_openHookMutex);
    g_openHook = std::move(hook);
}

HRESULT RenderSourceFile(FilterGraph* graph, const std::filesystem::path& sourcePath)
{
    if (!graph)
        return E_POINTER;
    SourceOpenHook hook;
    {
        std::lock_guard lock(g_openHookMutex);
        hook = g_openHook;
    }
    if (hook)
        hook(sourcePath);
    return graph->RenderFile(sourcePath);
}

int CollectFilters(FilterGraph* graph, FilterList& list)
{
    if (!graph)
        return E_POINTER;
    FilterEnum filters;
    const HRESULT hr = graph->EnumFilters(filters);
    if (Failed(hr))
        return hr;
    int count = 0;
    for (RefPtr<Filter> filter; filters.Next(filter) == S_OK; ++count)
        list.push_back(filter);
    return count;
}

bool HasNoOutputPin(Filter* filter)
{
    return filter && !filter->HasOutputPin();
}

HRESULT CollectUpstreamFilters(FilterList& list, Filter* filter)
{
    return ForEachPin(filter, PinDirection::Input, [&list](const RefPtr<Pin>& pin) {
        RefPtr<Pin> other;
        if (pin->ConnectedTo(other) != S_OK)
            return;
        PinInfo info;
        if (Succeeded(other->QueryPinInfo(info)))
            list.push_back(info.filter);
    });
}

HRESULT CollectPins(Filter* filter, PinDirection direction, PinList& list)
{
    return ForEachPin(filter, direction, [&list](const RefPtr<Pin>& pin) { list.push_back(pin); });
}

HRESULT ConnectFilters(FilterGraph* graph, Filter* upstream, Filter* downstream)
{
    if (!graph)
        return E_POINTER;
    PinList outputs;
    HRESULT hr = CollectPins(upstream, PinDirection::Output, outputs);
    if (Failed(hr))
        return hr;
    PinList inputs;
    hr = CollectPins(downstream, PinDirection::Input, inputs);
    if (Failed(hr))
        return hr;

    // Each output pin takes the first input pin it connects to. The result is
    // that of the last attempt, so a filter whose last output pin found no
    // partner counts as failed even when an earlier one connected.
    hr = S_OK;
    for (const auto& output : outputs)
    {
        for (const auto& input : inputs)
        {
            hr = graph->ConnectDirect(output.get(), input.get(), nullptr);
            if (hr == S_OK)
                break;
        }
    }
    return hr;
}

HRESULT RenderOutputPins(FilterGraph* graph, Filter* filter)
{
    if (!graph || !filter)
        return E_POINTER;
    return ForEachPin(filter, PinDirection::Output, [graph](const RefPtr<Pin>& pin) { graph->Render(pin.get()); });
}

HRESULT AddFileWriter(FilterGraph* graph, const std::filesystem::path& tempWavPath)
{
    if (!graph)
        return E_POINTER;
    RefPtr<Filter> writer;
    HRESULT hr = graph->Classes().CreateInstance(CLSID_FileWriter, writer);
    if (Failed(hr))
        return hr;
    hr = graph->AddFilter(writer, "Output file");
    if (Failed(hr))
        return hr;
    if (IFileSinkFilter* sink = writer->QueryFileSink())
        sink->SetFileName(tempWavPath, nullptr);
    return S_OK;
}

void EmptyGraph(FilterGraph* graph)
{
    if (!graph)
        return;
    if (graph->State() != GraphState::Stopped)
        graph->Stop();
    FilterList filters;
    CollectFilters(graph, filters);
    for (const auto& filter : filters)
        graph->RemoveFilter(filter.get());
}

HRESULT BuildDecodeGraph(const std::filesystem::path& tempWavPath, FilterGraph* graph,
                         const std::filesystem::path& sourcePath, failure::Reason* reason)
{
    if (!graph)
    {
        if (reason)
            *reason = failure::Reason::NoDecoderAvailable;
        return E_POINTER;
    }
    // Each file starts on an empty graph: nothing the previous file left can
    // run along with this one, grab its stream or hold its files open.
    EmptyGraph(graph);

    // 1. The file as if for playback. Its failure is kept for the end; the
    // rest of the build still runs, so the graph is always left the same
    // way.
    const HRESULT rendered = RenderSourceFile(graph, sourcePath);
    const std::optional<failure::Reason> renderReason = Failed(rendered) ? graph->LastError() : std::nullopt;

    // 2. Every filter, in the graph's order.
    FilterList all;
    CollectFilters(graph, all);

    // 3. Take out every sink, earliest first; what fed them are the
    // candidates for the Wave Dest, in that order.
    FilterList candidates;
    for (;;)
    {
        auto sink =
            std::find_if(all.begin(), all.end(), [](const RefPtr<Filter>& f) { return HasNoOutputPin(f.get()); });
        if (sink == all.end())
            break;
        FilterList upstream;
        CollectUpstreamFilters(upstream, sink->get());
        graph->RemoveFilter(sink->get());
        all.erase(sink);
        candidates.insert(candidates.end(), upstream.begin(), upstream.end());
    }

    // 4. The File Writer only now, for it is a sink itself.
    AddFileWriter(graph, tempWavPath);

    // 5. The Wave Dest.
    RefPtr<Filter> waveDest;
    const HRESULT created = graph->Classes().CreateInstance(CLSID_WaveDest, waveDest);
    bool connected = false;
    if (Succeeded(created))
    {
        graph->AddFilter(waveDest, "Wave Dest");

        // 6. The first candidate that connects feeds the Wave Dest; those
        // tried before it that do not are taken out.
        for (const auto& candidate : candidates)
        {
            if (Succeeded(ConnectFilters(graph, candidate.get(), waveDest.get())))
            {
                RenderOutputPins(graph, waveDest.get());
                connected = true;
                break;
            }
            graph->RemoveFilter(candidate.get());
        }
    }

    // 7. The lists' references go with them; the graph keeps its own.
    ReleaseAll(all);
    ReleaseAll(candidates);
    waveDest.reset();

    // 8. A build that cannot decode anything says so, so that nobody waits
    // for the end of a run that will never come.
    if (Failed(rendered))
    {
        if (reason)
            *reason = renderReason.value_or(failure::Reason::CannotOpenFile);
        return rendered;
    }
    if (Failed(created))
    {
        if (reason)
            *reason = failure::Reason::NoWavWriterAvailable;
        return created;
    }
    if (!connected)
    {
        if (reason)
            *reason = failure::Reason::NoAudioStream;
        return VFW_E_CANNOT_CONNECT;
    }
    return S_OK;
}

std::optional<failure::Reason> CheckTempSpace(FilterGraph* graph, const std::filesystem::path& tempWavPath,
                                              const std::filesystem::path& sourcePath)
{
    // The lowest average rate of any codec in use for music or speech
    // (Speex goes down to 2.15 kbit/s), in bytes a second.
    constexpr double kLowestPlausibleRate = 2000.0 / 8;
    FilterList filters;
    CollectFilters(graph, filters);
    std::uint64_t needed = 0;
    double declared = 0;
    for (const auto& filter : filters)
        if (const auto* waveDest = dynamic_cast<const WaveDest*>(filter.get()))
        {
            needed = waveDest->ExpectedFileSize();
            declared = waveDest->DeclaredDuration();
        }
    struct stat source
    {
    };
    if (stat(sourcePath.c_str(), &source) == 0 && static_cast<double>(source.st_size) < declared * kLowestPlausibleRate)
    {
        ff::LogVerbose("source: " + std::to_string(source.st_size) + " bytes cannot hold the " +
                       std::to_string(declared) + " seconds its header declares");
        return std::nullopt;
    }
    struct statvfs space
    {
    };
    if (needed == 0 || statvfs(tempWavPath.parent_path().c_str(), &space) != 0)
        return std::nullopt;
    const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (needed > available)
    {
        ff::LogVerbose("temporary folder: " + std::to_string(needed) + " bytes needed, " + std::to_string(available) +
                       " available");
        return failure::Reason::NotEnoughTempSpace;
    }
    return std::nullopt;
}

HRESULT RunDecodeGraph(FilterGraph* graph, NotifyTarget notify)
{
    if (!graph)
        return E_POINTER;
    // A graph that runs already runs another decode, whose events must
    // still reach the one told of them.
    if (graph->State() == GraphState::Running)
        return VFW_E_WRONG_STATE;
    graph->SetNotifyTarget(std::move(notify));
    const HRESULT hr = graph->Run();
    return hr == S_FALSE ? VFW_E_WRONG_STATE : hr;
}

HRESULT ReadGraphEvent(FilterGraph* graph, std::int32_t& eventCode, failure::Reason* reason)
{
    eventCode = 0;
    if (!graph)
        return E_POINTER;
    GraphEvent event;
    if (Succeeded(graph->GetEvent(event, 0)))
    {
        eventCode = event.code;
        if (reason && event.reason)
            *reason = *event.reason;
        graph->FreeEventParams(event);
    }
    if (eventCode == EC_COMPLETE)
        graph->Stop();
    return S_OK;
}

void StopGraph(FilterGraph* graph)
{
    if (graph)
        graph->Stop();
}
}
