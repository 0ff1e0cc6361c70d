#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure/Failure.h"
#include "platform/graph/FilterGraph.h"

// The decode stage: one source media file becomes a temporary WAV file
// through the one filter graph the conversion controller keeps for every
// file.
//
// Threads: the graph is built by one thread at a time. BuildDecodeGraph opens
// and probes the source and StopGraph waits for the streaming thread, so the
// window never calls them on its UI thread: the conversion controller runs
// every graph operation on a thread of its own. The graph itself streams on
// a thread of its own.
namespace convert
{
using graph::HRESULT;

// Ordered lists of references; dropping an entry lets its reference go.
using FilterList = std::vector<graph::RefPtr<graph::Filter>>;
using PinList = std::vector<graph::RefPtr<graph::Pin>>;

// Empties the graph, then builds the decode of sourcePath into tempWavPath:
// the file's playback graph without its renderers, the first decoder that
// takes to the Wave Dest connected to it, and the Wave Dest's output to a
// File Writer on tempWavPath.
// S_OK, or a failure with its reason in *reason when the source cannot be
// rendered or no stream of it reached the Wave Dest; a failed build is not
// worth running.
HRESULT BuildDecodeGraph(const std::filesystem::path& tempWavPath, graph::FilterGraph* graph,
                         const std::filesystem::path& sourcePath, failure::Reason* reason = nullptr);

// Whether the temporary folder of tempWavPath has room for the WAV file the
// built graph will write there, by the source's declared duration: nothing
// when it has (or when the duration or the free space cannot be told),
// Reason::NotEnoughTempSpace when it has not. A header may declare anything:
// a duration the source file is far too small to hold (less than 2 kbit/s
// on average) is not believed, and the decode is left to find out, failing
// with Reason::TempFolderFull only if the folder does fill up. Call it
// between the build and the run, on the thread that builds.
std::optional<failure::Reason> CheckTempSpace(graph::FilterGraph* graph, const std::filesystem::path& tempWavPath,
                                              const std::filesystem::path& sourcePath);

// Runs the graph. Each event it queues is announced to notify, which is
// called on the graph's streaming thread and must return at once (the
// conversion controller queues a task to the UI thread there). E_POINTER
// without a graph, VFW_E_WRONG_STATE when the graph runs already, and
// whatever else keeps the run from starting (FilterGraph::Run).
HRESULT RunDecodeGraph(graph::FilterGraph* graph, graph::NotifyTarget notify);

// Reads one queued event without waiting: its code (0 when none is queued)
// and, for a failed run (EC_ERRORABORT), the reason; *reason is left as it
// was for any other event. Stops the graph when the code is EC_COMPLETE.
// E_POINTER without a graph (the code is then 0).
HRESULT ReadGraphEvent(graph::FilterGraph* graph, std::int32_t& eventCode, failure::Reason* reason = nullptr);

// Stops the graph; returns once the temporary file is closed.
void StopGraph(graph::FilterGraph* graph);

// Called with the source path just before a build opens the source, on the
// building thread. Lets a benchmark or a test stand in for a source that is
// slow to open (a disk that has to spin up, a slow network share). None by
// default; any thread may set it.
using SourceOpenHook = std::function<void(const std::filesystem::path&)>;
void SetSourceOpenHook(SourceOpenHook hook);

// --- The steps of a build, each usable on its own.

// Playback rendering of the source file.
HRESULT RenderSourceFile(graph::FilterGraph* graph, const std::filesystem::path& sourcePath);
// Appends every filter of the graph in its order; the count, or the failure.
int CollectFilters(graph::FilterGraph* graph, FilterList& list);
// True when the filter has no output pin (a sink).
bool HasNoOutputPin(graph::Filter* filter);
// Appends the filters connected to the filter's input pins.
HRESULT CollectUpstreamFilters(FilterList& list, graph::Filter* filter);
// Appends the filter's pins of one direction.
HRESULT CollectPins(graph::Filter* filter, graph::PinDirection direction, PinList& list);
// Connects output pins of upstream directly to input pins of downstream; the
// code of the last connection attempted, S_OK when none was.
HRESULT ConnectFilters(graph::FilterGraph* graph, graph::Filter* upstream, graph::Filter* downstream);
// Lets the graph render every output pin of the filter.
HRESULT RenderOutputPins(graph::FilterGraph* graph, graph::Filter* filter);
// Creates the File Writer, adds it as "Output file" and gives it the path.
HRESULT AddFileWriter(graph::FilterGraph* graph, const std::filesystem::path& tempWavPath);
// Removes every filter from the graph, stopping it first if it runs; the
// source file is closed when this returns.
void EmptyGraph(graph::FilterGraph* graph);

template <class List>
void ReleaseAll(List& list)
{
    list.clear();
}
}
