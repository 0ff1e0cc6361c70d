#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

// What the sleep inhibitor and the notification share: finding the user's
// session bus or the system bus and connecting to it without waiting.
//
// Threads: the thread whose GLib main context is the thread-default one when
// a call is made (the UI thread in the program) gets every callback there.
namespace desktop
{
enum class Bus
{
    Session,
    System,
};

// How long any call to a desktop service may take before we give up on it.
// Short: nothing waits for the answer, but a lock or a notification that
// comes late is of no use.
inline constexpr int kCallTimeoutMs = 3000;

// The bus's address: $DBUS_SESSION_BUS_ADDRESS, else the user's bus socket
// in $XDG_RUNTIME_DIR; $DBUS_SYSTEM_BUS_ADDRESS, else the system bus socket.
// Empty when there is none. Never starts a bus of its own (GLib would launch
// one for a session that has none).
std::string BusAddress(Bus bus);

// Owns one reference to a connection (none when null).
class CConnectionRef
{
public:
    CConnectionRef() = default;
    explicit CConnectionRef(GDBusConnection* connection) : m_connection(connection) {}
    CConnectionRef(CConnectionRef&& other) noexcept : m_connection(other.Release()) {}
    CConnectionRef& operator=(CConnectionRef&& other) noexcept;
    ~CConnectionRef();

    GDBusConnection* Get() const { return m_connection; }
    GDBusConnection* Release();
    explicit operator bool() const { return m_connection != nullptr; }

private:
    GDBusConnection* m_connection = nullptr;
};

// Opens a connection of our own to the bus and returns at once; done gets it
// on this thread, or an empty one when there is no bus or it cannot be
// reached.
void ConnectAsync(Bus bus, std::function<void(CConnectionRef)> done);

// Calls a method (parameters: a floating reference, taken; replyType: the
// reply's type, or null) and returns at once. done, when given, gets on this
// thread the reply, or null on any failure or after kCallTimeoutMs, and the
// descriptors that came with it, or null; both stay valid during the call of
// done only. The connection is kept until the call has ended.
void CallAsync(GDBusConnection* connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType,
               std::function<void(GVariant* reply, GUnixFDList* fds)> done);
}
