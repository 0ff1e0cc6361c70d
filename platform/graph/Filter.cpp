/*
 * Implements the parts that pins and filters share: looking up connections, handing samples
 * downstream, and the default behaviour a filter gets when it overrides nothing. Connection
 * queries read m_peer and m_type under one process-wide lock. While a run streams, Deliver and
 * DeliverEndOfStream follow m_streamPeer without that lock and call straight into the receiving
 * filter. A sample therefore passes through the whole chain in nested calls, and a failure travels
 * back as their return value.
 */
#include "platform/graph/Filter.h"

#include "platform/graph/Structure.h"

namespace graph
{
namespace detail
{
std::mutex& StructureLock()
{
    static std::mutex lock;
    return lock;
}
}

HRESULT RunContext::Fail(HRESULT hr, failure::Reason reason)
{
    // Only the first failure is stored. A success code is stored as E_FAIL so that HasFailed turns
    // true, yet hr goes back to the caller unchanged.
    if (!Failed(m_error))
    {
        m_error = Failed(hr) ? hr : E_FAIL;
        m_reason = reason;
    }
    return hr;
}

Pin::Pin(Filter& owner, PinDirection direction, std::string name)
    : m_owner(owner), m_direction(direction), m_name(std::move(name))
{
}

std::uint32_t Pin::AddRef() const
{
    return m_owner.AddRef();
}

std::uint32_t Pin::Release() const
{
    return m_owner.Release();
}

HRESULT Pin::ConnectedTo(RefPtr<Pin>& other) const
{
    std::lock_guard lock(detail::StructureLock());
    if (!m_peer)
    {
        other.reset();
        return VFW_E_NOT_CONNECTED;
    }
    other = RefPtr<Pin>(m_peer);
    return S_OK;
}

HRESULT Pin::QueryPinInfo(PinInfo& info) const
{
    info.filter = RefPtr<Filter>(&m_owner);
    info.direction = m_direction;
    info.name = m_name;
    return S_OK;
}

HRESULT Pin::ConnectionMediaType(MediaType& type) const
{
    std::lock_guard lock(detail::StructureLock());
    if (!m_peer)
        return VFW_E_NOT_CONNECTED;
    type = m_type;
    return S_OK;
}

HRESULT Pin::Deliver(const MediaSample& sample) const
{
    if (!m_streamPeer)
        return S_OK;
    return m_streamPeer->m_owner.Receive(*m_streamPeer, sample);
}

HRESULT Pin::DeliverEndOfStream() const
{
    if (!m_streamPeer)
        return S_OK;
    return m_streamPeer->m_owner.EndOfStream(*m_streamPeer);
}

Filter::Filter() = default;

Filter::~Filter() = default;

HRESULT Filter::EnumPins(PinEnum& pins) const
{
    std::vector<RefPtr<Pin>> list;
    list.reserve(m_pins.size());
    for (const auto& pin : m_pins)
        list.emplace_back(pin.get());
    pins = PinEnum(std::move(list));
    return S_OK;
}

std::string Filter::Name() const
{
    std::lock_guard lock(detail::StructureLock());
    return m_name;
}

bool Filter::HasOutputPin() const
{
    for (const auto& pin : m_pins)
        if (pin->QueryDirection() == PinDirection::Output)
            return true;
    return false;
}

std::vector<MediaType> Filter::OfferedTypes(const Pin&) const
{
    return {};
}

HRESULT Filter::CheckMediaType(const Pin&, const MediaType&) const
{
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT Filter::Start(RunContext&)
{
    return S_OK;
}

HRESULT Filter::Receive(Pin&, const MediaSample&)
{
    return S_OK;
}

HRESULT Filter::EndOfStream(Pin&)
{
    // A sink's run counts as complete only if this private flag is set, so a sink that overrides
    // EndOfStream must still call this version.
    if (!HasOutputPin())
    {
        m_gotEndOfStream = true;
        return S_OK;
    }
    for (const auto& pin : m_pins)
    {
        if (pin->QueryDirection() != PinDirection::Output)
            continue;
        const HRESULT hr = pin->DeliverEndOfStream();
        if (Failed(hr))
            return hr;
    }
    return S_OK;
}

void Filter::Stop() {}

Pin& Filter::AddPin(PinDirection direction, std::string name)
{
    // Each pin has its own allocation, so growing the vector leaves the returned reference and the
    // raw peer pointers valid.
    m_pins.push_back(std::make_unique<Pin>(*this, direction, std::move(name)));
    return *m_pins.back();
}
}
