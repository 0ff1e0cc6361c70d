#pragma once

// A private D-Bus bus for one test, with the desktop services the program
// talks to: a real notification daemon (dunst, which needs a display), and
// stand-ins for the desktop portal's Inhibit and for logind's Inhibit that
// record what they were asked. The stand-ins answer on the GLib main context
// of the test's thread: run it while waiting (WaitForGLib, or the toolkit's
// loop in window tests).

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/Programs.h"

namespace testsupport
{
// Runs the GLib main context of this thread until done() holds or the time
// is up; returns done().
inline bool WaitForGLib(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        while (g_main_context_iteration(nullptr, FALSE))
        {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sets an environment variable for the object's life, then puts the old value
// back.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A dbus-daemon of the test's own, which serves as both the session and the
// system bus of the process while it lives. It knows no services to start,
// so a name is there only while a test's service owns it. Stopped, and the
// environment put back, when the object goes.
class PrivateBus
{
public:
    PrivateBus()
    {
        WriteText(m_config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" +
                      TempDir().string() +
                      "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
        m_daemon.emplace("dbus-daemon",
                         std::vector<std::string>{"--config-file=" + m_config.string(), "--nofork", "--print-address"});
        if (m_daemon->Pid() <= 0 || !m_daemon->WaitForOutput("\n", 5000))
        {
            m_daemon.reset();
            return;
        }
        const std::string out = m_daemon->Out();
        m_address = out.substr(0, out.find('\n'));
        m_session.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
        m_system.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    }

    ~PrivateBus()
    {
        m_session.reset();
        m_system.reset();
        if (m_daemon)
        {
            // Asked to end, it removes its socket.
            m_daemon->Signal(SIGTERM);
            m_daemon->Wait();
        }
        std::error_code ignored;
        fs::remove(m_config, ignored);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool IsRunning() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }

    // A connection of the test's own (the caller owns it); null when the bus
    // cannot be reached.
    GDBusConnection* Connect() const
    {
        return g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // Calls a method and waits for the reply (null on failure; the caller
    // owns it).
    static GVariant* Call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                          const char* method, GVariant* parameters = nullptr)
    {
        return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    }

    static bool HasOwner(GDBusConnection* connection, const char* name)
    {
        GVariant* reply = Call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name));
        gboolean owned = FALSE;
        if (reply != nullptr)
        {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

private:
    static void WriteText(const fs::path& path, const std::string& text)
    {
        WriteFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    const fs::path m_config = TempDir() / ("bus." + std::to_string(getpid()) + ".conf");
    std::optional<RunningProgram> m_daemon;
    std::string m_address;
    std::optional<ScopedEnvironment> m_session;
    std::optional<ScopedEnvironment> m_system;
};

// What a notification daemon was given.
struct ShownNotification
{
    std::string appName;
    std::string summary;
    std::string body;
};

// dunst on the private bus (it needs a display: run under xvfb-run). Stopped
// when the object goes.
class NotificationDaemon
{
public:
    explicit NotificationDaemon(const PrivateBus& bus) : m_connection(bus.Connect())
    {
        if (m_connection == nullptr)
            return;
        m_dunst.emplace("dunst", std::vector<std::string>{});
        m_running = m_dunst->Pid() > 0 &&
                    WaitUntil([this] { return PrivateBus::HasOwner(m_connection, "org.freedesktop.Notifications"); });
    }

    ~NotificationDaemon()
    {
        if (m_dunst)
        {
            m_dunst->Signal(SIGTERM);
            m_dunst->Wait();
        }
        if (m_connection != nullptr)
            g_object_unref(m_connection);
    }

    NotificationDaemon(const NotificationDaemon&) = delete;
    NotificationDaemon& operator=(const NotificationDaemon&) = delete;

    bool IsRunning() const { return m_running; }

    // Every notification it has been given so far, oldest first: it closes
    // those it shows, so that its history holds them all, and reads that.
    std::vector<ShownNotification> Shown() const
    {
        std::vector<ShownNotification> shown;
        GVariant* closed = PrivateBus::Call(m_connection, kName, kPath, kDunst, "NotificationCloseAll");
        if (closed != nullptr)
            g_variant_unref(closed);
        GVariant* history = PrivateBus::Call(m_connection, kName, kPath, kDunst, "NotificationListHistory");
        if (history == nullptr)
            return shown;
        GVariant* entries = g_variant_get_child_value(history, 0);
        // The history is newest first.
        for (gsize i = g_variant_n_children(entries); i-- > 0;)
        {
            GVariant* entry = g_variant_get_child_value(entries, i);
            GVariantDict dict;
            g_variant_dict_init(&dict, entry);
            const auto text = [&dict](const char* key) {
                const gchar* value = "";
                g_variant_dict_lookup(&dict, key, "&s", &value);
                return std::string(value);
            };
            shown.push_back({text("appname"), text("summary"), text("body")});
            g_variant_dict_clear(&dict);
            g_variant_unref(entry);
        }
        g_variant_unref(entries);
        g_variant_unref(history);
        return shown;
    }

private:
    static constexpr const char* kName = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kDunst = "org.dunstproject.cmd0";

    static bool WaitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    GDBusConnection* m_connection = nullptr;
    std::optional<RunningProgram> m_dunst;
    bool m_running = false;
};

// A service of the test's own on the private bus: owns a name and serves one
// object with one interface, described by introspection XML. Method calls
// come to Handle on this thread's GLib main context.
class StandInService
{
public:
    StandInService(const PrivateBus& bus, const char* name, const char* path, const char* xml)
        : m_connection(bus.Connect())
    {
        if (m_connection == nullptr)
            return;
        m_node = g_dbus_node_info_new_for_xml(xml, nullptr);
        Register(path, m_node->interfaces[0]);
        GVariant* reply = PrivateBus::Call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u));
        if (reply != nullptr)
        {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            m_owned = result == 1; // the primary owner
            g_variant_unref(reply);
        }
    }

    virtual ~StandInService()
    {
        for (GDBusMethodInvocation* invocation : m_held)
            g_object_unref(invocation);
        for (guint id : m_registrations)
            g_dbus_connection_unregister_object(m_connection, id);
        if (m_node != nullptr)
            g_dbus_node_info_unref(m_node);
        if (m_connection != nullptr)
            g_object_unref(m_connection);
    }

    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool IsRunning() const { return m_owned; }

    // Answers the calls it was told to hold (see m_holdReplies).
    void AnswerHeld()
    {
        for (GDBusMethodInvocation* invocation : std::exchange(m_held, {}))
            Answer(invocation);
    }
    std::size_t HeldCount() const { return m_held.size(); }

    // Keeps the Inhibit calls unanswered until AnswerHeld.
    bool m_holdReplies = false;

protected:
    // Records the call; the answer follows in Answer (now or when held
    // calls are answered).
    virtual void Record(GDBusMethodInvocation* invocation) = 0;
    virtual void Answer(GDBusMethodInvocation* invocation) = 0;

    void Register(const std::string& path, GDBusInterfaceInfo* interface)
    {
        static const GDBusInterfaceVTable vtable = {OnMethodCall, nullptr, nullptr, {}};
        const guint id =
            g_dbus_connection_register_object(m_connection, path.c_str(), interface, &vtable, this, nullptr, nullptr);
        if (id != 0)
            m_registrations.push_back(id);
    }

    GDBusNodeInfo* m_node = nullptr;

private:
    static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInService*>(data);
        self->Record(invocation);
        if (self->m_holdReplies && std::string(g_dbus_method_invocation_get_method_name(invocation)) == "Inhibit")
            self->m_held.push_back(invocation);
        else
            self->Answer(invocation);
    }

    GDBusConnection* m_connection = nullptr;
    std::vector<guint> m_registrations;
    std::vector<GDBusMethodInvocation*> m_held;
    bool m_owned = false;
};

// The desktop portal's Inhibit: each call gets a request object of its own,
// whose Close the stand-in records.
class StandInPortal : public StandInService
{
public:
    struct Inhibition
    {
        std::string window;
        guint32 flags = 0;
        std::string reason;
        bool closed = false;
    };

    explicit StandInPortal(const PrivateBus& bus)
        : StandInService(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kXml)
    {
    }

    std::vector<Inhibition> inhibitions;

private:
    static constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg type="s" name="window" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

    static std::string RequestPath(std::size_t index)
    {
        return "/org/freedesktop/portal/desktop/request/test/t" + std::to_string(index);
    }

    void Record(GDBusMethodInvocation* invocation) override
    {
        const std::string method = g_dbus_method_invocation_get_method_name(invocation);
        if (method == "Close")
        {
            const std::string path = g_dbus_method_invocation_get_object_path(invocation);
            for (std::size_t i = 0; i < inhibitions.size(); ++i)
                if (RequestPath(i) == path)
                    inhibitions[i].closed = true;
            return;
        }
        Inhibition inhibition;
        const gchar* window = nullptr;
        GVariant* options = nullptr;
        g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(&su@a{sv})", &window, &inhibition.flags,
                      &options);
        inhibition.window = window;
        const gchar* reason = "";
        g_variant_lookup(options, "reason", "&s", &reason);
        inhibition.reason = reason;
        g_variant_unref(options);
        inhibitions.push_back(inhibition);
        Register(RequestPath(inhibitions.size() - 1), m_node->interfaces[1]);
    }

    void Answer(GDBusMethodInvocation* invocation) override
    {
        const std::string method = g_dbus_method_invocation_get_method_name(invocation);
        if (method == "Close")
        {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", RequestPath(m_nAnswered++).c_str()));
    }

    std::size_t m_nAnswered = 0;
};

// logind's Inhibit: each call gets the write end of a pipe as its lock; the
// stand-in keeps the read end, which reaches its end once every copy of the
// lock is closed.
class StandInLogind : public StandInService
{
public:
    struct Inhibition
    {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        int readEnd = -1;
    };

    explicit StandInLogind(const PrivateBus& bus)
        : StandInService(bus, "org.freedesktop.login1", "/org/freedesktop/login1", kXml)
    {
    }

    ~StandInLogind() override
    {
        for (const Inhibition& inhibition : inhibitions)
            ::close(inhibition.readEnd);
    }

    // Whether the lock given for the call has been closed by everyone.
    bool Released(std::size_t index) const
    {
        pollfd fd = {inhibitions.at(index).readEnd, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
    }

    std::vector<Inhibition> inhibitions;

private:
    static constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
  </interface>
</node>)";

    void Record(GDBusMethodInvocation* invocation) override
    {
        Inhibition inhibition;
        const gchar *what, *who, *why, *mode;
        g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(&s&s&s&s)", &what, &who, &why, &mode);
        inhibition.what = what;
        inhibition.who = who;
        inhibition.why = why;
        inhibition.mode = mode;
        inhibitions.push_back(inhibition);
    }

    void Answer(GDBusMethodInvocation* invocation) override
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
        {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
            return;
        }
        inhibitions.at(m_nAnswered++).readEnd = ends[0];
        GUnixFDList* fds = g_unix_fd_list_new();
        g_unix_fd_list_append(fds, ends[1], nullptr); // a copy
        ::close(ends[1]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    std::size_t m_nAnswered = 0;
};
}
