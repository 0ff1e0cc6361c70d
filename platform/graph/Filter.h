#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure/Failure.h"
#include "platform/graph/Enumerator.h"
#include "platform/graph/MediaType.h"
#include "platform/graph/RefPtr.h"
#include "platform/graph/Result.h"

namespace graph
{
class Filter;
class FilterGraph;

enum class PinDirection
{
    Input = 0,
    Output = 1,
};

// What the pin knows of itself: its owner (a counted reference for the
// caller), direction and name.
struct PinInfo
{
    RefPtr<Filter> filter;
    PinDirection direction = PinDirection::Input;
    std::string name;
};

// Everything a run shares between the filters it streams through. Only the
// graph's streaming thread touches it while the run lasts.
class RunContext
{
public:
    explicit RunContext(const std::atomic<bool>& abort) : m_abort(abort) {}

    // Stop was asked for; filters stop delivering as soon as they see it.
    bool Aborted() const { return m_abort.load(std::memory_order_relaxed); }
    // Records why the run cannot go on (the first reason wins) and returns hr,
    // so a filter can write `return ctx.Fail(E_WRITE_FAULT, Reason::...)`.
    HRESULT Fail(HRESULT hr, failure::Reason reason);
    bool HasFailed() const { return Failed(m_error); }
    HRESULT Error() const { return m_error; }
    // The reason of the first Fail; none before it.
    std::optional<failure::Reason> Reason() const { return m_reason; }
    // A damaged packet was skipped; the run goes on.
    void CountDamaged() { ++m_damaged; }
    std::uint64_t Damaged() const { return m_damaged; }

private:
    const std::atomic<bool>& m_abort;
    HRESULT m_error = S_OK;
    std::optional<failure::Reason> m_reason;
    std::uint64_t m_damaged = 0;
};

// One pin of a filter. The filter owns its pins; a reference to a pin counts
// on its filter, so whoever holds a pin keeps the filter alive. A connection
// between two pins owns neither of them.
class Pin
{
public:
    Pin(Filter& owner, PinDirection direction, std::string name);
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    std::uint32_t AddRef() const;
    std::uint32_t Release() const;

    PinDirection QueryDirection() const { return m_direction; }
    const std::string& Name() const { return m_name; }
    Filter& Owner() const { return m_owner; }
    // S_OK and the pin at the other end, or VFW_E_NOT_CONNECTED.
    HRESULT ConnectedTo(RefPtr<Pin>& other) const;
    // S_OK and the owning filter; never fails.
    HRESULT QueryPinInfo(PinInfo& info) const;
    // The type agreed on when the pin was connected; VFW_E_NOT_CONNECTED when
    // it is not.
    HRESULT ConnectionMediaType(MediaType& type) const;

    // Streaming thread only: hands a sample or the end of the stream to the
    // connected input pin. A pin that leads nowhere swallows both.
    HRESULT Deliver(const MediaSample& sample) const;
    HRESULT DeliverEndOfStream() const;

private:
    friend class FilterGraph;

    Filter& m_owner;
    const PinDirection m_direction;
    const std::string m_name;
    // Guarded by the connection lock while the graph is built; fixed while it
    // runs, when the streaming thread reads m_streamPeer without a lock.
    Pin* m_peer = nullptr;
    MediaType m_type;
    Pin* m_streamPeer = nullptr;
};

// Yields a filter's pins one at a time, in their fixed order.
using PinEnum = Enumerator<Pin>;

// The File Writer's interface for its file name.
class IFileSinkFilter
{
public:
    // The file to write. No media type is needed (pass nullptr).
    virtual HRESULT SetFileName(const std::filesystem::path& file, const MediaType* type) = 0;
    virtual HRESULT GetCurFile(std::filesystem::path& file) const = 0;

protected:
    ~IFileSinkFilter() = default;
};

// A filter: pins, a name in its graph, and the work it does on what it
// receives. Filters are counted objects; the graph holds each filter it
// contains.
//
// The streaming hooks (Start, Receive, EndOfStream, Stop) are called by the
// graph on its streaming thread only, one at a time.
class Filter : public RefCounted
{
public:
    Filter();
    ~Filter() override;

    // S_OK and an enumeration of the filter's pins.
    HRESULT EnumPins(PinEnum& pins) const;
    // The name the filter has in its graph; empty when it is in none.
    std::string Name() const;
    // The kind of filter, for diagnostics ("Wave Dest", "Audio Renderer").
    virtual std::string KindName() const = 0;
    // The filter's file-name interface, or nullptr when it has none.
    virtual IFileSinkFilter* QueryFileSink() { return nullptr; }

    std::size_t PinCount() const { return m_pins.size(); }
    Pin& PinAt(std::size_t i) const { return *m_pins[i]; }
    bool HasOutputPin() const;

    // --- Negotiation, while the graph is stopped.
    // The types an output pin offers, best first.
    virtual std::vector<MediaType> OfferedTypes(const Pin& output) const;
    // S_OK when an input pin takes the type, else VFW_E_NO_ACCEPTABLE_TYPES.
    virtual HRESULT CheckMediaType(const Pin& input, const MediaType& type) const;

    // --- Streaming, on the graph's streaming thread.
    // The run begins; the filter opens what it needs.
    virtual HRESULT Start(RunContext& ctx);
    virtual HRESULT Receive(Pin& input, const MediaSample& sample);
    // The default passes the end on to every output pin; a filter without
    // output pins records it.
    virtual HRESULT EndOfStream(Pin& input);
    // The run is over (ended, failed or stopped): close what Start opened.
    // Filters with output pins stop before sinks, so a writer's last words
    // still reach the file.
    virtual void Stop();

    bool GotEndOfStream() const { return m_gotEndOfStream; }

protected:
    Pin& AddPin(PinDirection direction, std::string name);
    RunContext* Context() const { return m_ctx; }

private:
    friend class FilterGraph;

    std::vector<std::unique_ptr<Pin>> m_pins;
    // Set by the graph under its lock.
    FilterGraph* m_graph = nullptr;
    std::string m_name;
    RunContext* m_ctx = nullptr;
    bool m_gotEndOfStream = false;
};
}
