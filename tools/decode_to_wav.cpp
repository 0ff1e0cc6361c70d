// decode-to-wav: decodes one media file into a WAV file the way the converter
// does, and shows the graph it built. For looking into a file that will not
// convert.
//
//   decode-to-wav SOURCE WAV
//
// Exit status: 0 when the decode completed, 1 when it failed (the reason is
// printed), 2 for wrong usage.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "convert/decode/DecodeGraph.h"

namespace
{
void PrintGraph(graph::FilterGraph& graph)
{
    using namespace graph;
    std::printf("Filters:\n");
    FilterEnum filters;
    graph.EnumFilters(filters);
    for (RefPtr<Filter> filter; filters.Next(filter) == S_OK;)
        std::printf("  %s [%s]\n", filter->Name().c_str(), filter->KindName().c_str());

    std::printf("Connections:\n");
    graph.EnumFilters(filters);
    for (RefPtr<Filter> filter; filters.Next(filter) == S_OK;)
    {
        PinEnum pins;
        filter->EnumPins(pins);
        for (RefPtr<Pin> pin; pins.Next(pin) == S_OK;)
        {
            if (pin->QueryDirection() != PinDirection::Output)
                continue;
            RefPtr<Pin> other;
            if (pin->ConnectedTo(other) != S_OK)
            {
                std::printf("  %s.%s -> (not connected)\n", filter->Name().c_str(), pin->Name().c_str());
                continue;
            }
            MediaType type;
            pin->ConnectionMediaType(type);
            std::printf("  %s.%s -> %s.%s  (%s)\n", filter->Name().c_str(), pin->Name().c_str(),
                        other->Owner().Name().c_str(), other->Name().c_str(), type.Describe().c_str());
        }
    }
}
}

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(stderr,
                     "usage: decode-to-wav SOURCE WAV\n"
                     "Decodes SOURCE into a new WAV file as the converter does and shows the graph.\n");
        return 2;
    }
    graph::RefPtr<graph::FilterGraph> graph = graph::FilterGraph::Create();

    // What a run that ends without saying why is taken for, as the converter
    // takes it.
    failure::Reason reason = failure::Reason::CannotDecode;
    const graph::HRESULT built = convert::BuildDecodeGraph(argv[2], graph.get(), argv[1], &reason);
    PrintGraph(*graph);
    if (graph::Failed(built))
    {
        std::fprintf(stderr, "Failed: %s (0x%08X)\n", failure::Text(reason), static_cast<unsigned>(built));
        return 1;
    }

    // The converter reads one event per announcement on its UI thread; here
    // the announcement wakes the main thread instead.
    std::mutex mutex;
    std::condition_variable announced;
    int pending = 0;
    convert::RunDecodeGraph(graph.get(), [&] {
        std::lock_guard lock(mutex);
        ++pending;
        announced.notify_one();
    });

    for (;;)
    {
        {
            std::unique_lock lock(mutex);
            announced.wait(lock, [&] { return pending > 0; });
            --pending;
        }
        std::int32_t code = 0;
        convert::ReadGraphEvent(graph.get(), code, &reason);
        if (code == graph::EC_COMPLETE)
        {
            std::printf("Complete: %s\n", argv[2]);
            return 0;
        }
        if (code != 0)
        {
            convert::StopGraph(graph.get());
            std::fprintf(stderr, "Failed: %s (event %d)\n", failure::Text(reason), code);
            return 1;
        }
    }
}
