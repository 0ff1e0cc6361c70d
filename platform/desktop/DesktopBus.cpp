/*
 * Finds the address of a D-Bus bus, opens a private connection to it and sends method calls, all
 * without blocking. A request moves its callback to the heap and passes it through GLib as a raw
 * pointer; the matching completion function takes it back, runs it once and frees it. Failures
 * reach the callback as an empty connection or a null reply, and the GError details are dropped.
 * CConnectionRef carries the ownership of a connection between these steps.
 */
#include "platform/desktop/DesktopBus.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include <gio/gunixfdlist.h>
#include <sys/stat.h>

namespace desktop
{
namespace
{
std::string Environment(const char* name)
{
    // An unset variable and an empty one look the same to callers, and both lead on to the socket
    // fallback.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool IsSocket(const std::string& path)
{
    struct stat info
    {
    };
    // This shows only that a socket exists at the path, not that a bus answers there; a dead one
    // shows up later as a failed connection.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A GLib callback's user data: the C++ callback, moved to the heap for the
// time of the call and freed when it has run.
template <typename Function>
gpointer ToUserData(Function function)
{
    return new Function(std::move(function));
}

// Function must be exactly the type given to ToUserData, since the pointer carries no type of its
// own. That is why ConnectAsync names ConnectDone explicitly.
template <typename Function>
std::unique_ptr<Function> FromUserData(gpointer data)
{
    return std::unique_ptr<Function>(static_cast<Function*>(data));
}

using ConnectDone = std::function<void(CConnectionRef)>;

void OnConnected(GObject*, GAsyncResult* result, gpointer data)
{
    const auto done = FromUserData<ConnectDone>(data);
    GError* error = nullptr;
    // On failure the finish call returns null, which makes the empty connection that done
    // receives.
    CConnectionRef connection(g_dbus_connection_new_for_address_finish(result, &error));
    g_clear_error(&error);
    (*done)(std::move(connection));
}

struct PendingCall
{
    // Kept until the reply, so that the call is sent and answered even when
    // its caller has dropped the connection meanwhile.
    CConnectionRef connection;
    std::function<void(GVariant*, GUnixFDList*)> done;
};

void OnCallReturned(GObject*, GAsyncResult* result, gpointer data)
{
    const auto call = FromUserData<PendingCall>(data);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(call->connection.Get(), &fds, result, &error);
    g_clear_error(&error);
    // done runs before the releases below, so it must take its own reference to anything it keeps.
    if (call->done)
        call->done(reply, reply != nullptr ? fds : nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    if (fds != nullptr)
        g_object_unref(fds);
}
}

std::string BusAddress(Bus bus)
{
    if (bus == Bus::System)
    {
        const std::string address = Environment("DBUS_SYSTEM_BUS_ADDRESS");
        if (!address.empty())
            return address;
        return IsSocket("/run/dbus/system_bus_socket") ? "unix:path=/run/dbus/system_bus_socket" : "";
    }
    const std::string address = Environment("DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty())
        return address;
    // With XDG_RUNTIME_DIR set to /run/user/1000, the socket tried is /run/user/1000/bus and the
    // result is unix:path=/run/user/1000/bus.
    const std::string runtimeDir = Environment("XDG_RUNTIME_DIR");
    const std::string socket = runtimeDir.empty() ? "" : runtimeDir + "/bus";
    return IsSocket(socket) ? "unix:path=" + socket : "";
}

CConnectionRef& CConnectionRef::operator=(CConnectionRef&& other) noexcept
{
    // Without this check, moving an object onto itself would drop its reference and then keep the
    // pointer.
    if (this != &other)
    {
        if (m_connection != nullptr)
            g_object_unref(m_connection);
        m_connection = other.Release();
    }
    return *this;
}

CConnectionRef::~CConnectionRef()
{
    if (m_connection != nullptr)
        g_object_unref(m_connection);
}

GDBusConnection* CConnectionRef::Release()
{
    return std::exchange(m_connection, nullptr);
}

void ConnectAsync(Bus bus, std::function<void(CConnectionRef)> done)
{
    const std::string address = BusAddress(bus);
    if (address.empty())
    {
        // Here done runs before ConnectAsync returns, so callers must be ready for the callback at
        // once.
        done(CConnectionRef());
        return;
    }
    // A connection of our own rather than GLib's shared one: closing it ends
    // whatever the services still keep for us, and nothing else in the
    // process depends on it.
    g_dbus_connection_new_for_address(address.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, OnConnected, ToUserData(ConnectDone(std::move(done))));
}

void CallAsync(GDBusConnection* connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType,
               std::function<void(GVariant* reply, GUnixFDList* fds)> done)
{
    // The call takes a reference of its own, so the caller's may go as soon as this returns.
    // OnCallReturned frees the whole structure.
    auto* call = new PendingCall{CConnectionRef(G_DBUS_CONNECTION(g_object_ref(connection))), std::move(done)};
    g_dbus_connection_call_with_unix_fd_list(connection, name, path, interface, method, parameters,
                                             replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, OnCallReturned,
                                             call);
}
}
