#pragma once

#include <cstdint>

// Result codes of the filter graph. A negative value is a failure; zero and
// positive values are success, and callers do tell S_OK from the other success
// codes (a partial render, a renamed filter), so every operation says which
// one it returns.
namespace graph
{
using HRESULT = std::int32_t;

constexpr HRESULT MakeFailure(std::uint32_t code)
{
    return static_cast<HRESULT>(code);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Some streams of a file could be rendered, others not.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
// A filter was added under a changed name because the asked one was taken.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;

inline constexpr HRESULT E_FAIL = MakeFailure(0x80004005);
inline constexpr HRESULT E_POINTER = MakeFailure(0x80004003);
inline constexpr HRESULT E_INVALIDARG = MakeFailure(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = MakeFailure(0x8007000E);
inline constexpr HRESULT E_UNEXPECTED = MakeFailure(0x8000FFFF);
// No event arrived within the time-out.
inline constexpr HRESULT E_ABORT = MakeFailure(0x80004004);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeFailure(0x80040154);
inline constexpr HRESULT RPC_S_INVALID_STRING_UUID = MakeFailure(0x800706A9);

inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeFailure(0x80040208);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeFailure(0x80040204);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeFailure(0x80040209);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeFailure(0x80040207);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeFailure(0x8004025F);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeFailure(0x80040224);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeFailure(0x80040218);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeFailure(0x80040217);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeFailure(0x80040216);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeFailure(0x80040240);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeFailure(0x80040265);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeFailure(0x8004022F);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeFailure(0x80040241);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeFailure(0x80040227);
// Reading the source or writing the output failed for good.
inline constexpr HRESULT E_READ_FAULT = MakeFailure(0x8007001E);
inline constexpr HRESULT E_WRITE_FAULT = MakeFailure(0x8007001D);
inline constexpr HRESULT E_FILE_EXISTS = MakeFailure(0x80070050);
inline constexpr HRESULT E_ACCESSDENIED = MakeFailure(0x80070005);
inline constexpr HRESULT E_FILE_TOO_LARGE = MakeFailure(0x800700DF);
inline constexpr HRESULT E_DISK_FULL = MakeFailure(0x80070070);

constexpr bool Failed(HRESULT hr)
{
    return hr < 0;
}
constexpr bool Succeeded(HRESULT hr)
{
    return hr >= 0;
}

// Event codes that the graph queues.
inline constexpr std::int32_t EC_COMPLETE = 0x01;
inline constexpr std::int32_t EC_USERABORT = 0x02;
inline constexpr std::int32_t EC_ERRORABORT = 0x03;
}
