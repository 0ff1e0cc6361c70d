#include "platform/desktop/SleepInhibitor.h"

#include <utility>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/desktop/DesktopBus.h"

namespace desktop
{
namespace
{
// The portal's flags: what to keep from happening.
constexpr guint32 kPortalInhibitSuspend = 4;
constexpr guint32 kPortalInhibitIdle = 8;

const char* const kPortalName = "org.freedesktop.portal.Desktop";
}

// What one inhibitor holds, or is about to.
struct InhibitLock
{
    using State = CSleepInhibitor::State;

    std::string who;
    std::string reason;
    State state = State::Asking;
    // Set when the owner has gone: whatever is granted later goes back.
    bool released = false;
    // The portal's: its request stays open while the connection does.
    CConnectionRef portalConnection;
    std::string requestHandle;
    // logind's.
    int fd = -1;

    ~InhibitLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace
{
using LockPtr = std::shared_ptr<InhibitLock>;
using State = CSleepInhibitor::State;

void CloseRequest(CConnectionRef connection, const std::string& handle)
{
    // The call keeps the connection until Close is answered; then it goes.
    CallAsync(connection.Get(), kPortalName, handle.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
              nullptr, {});
}

void AskLogind(const LockPtr& lock)
{
    if (lock->released)
        return;
    ConnectAsync(Bus::System, [lock](CConnectionRef connection) {
        if (!connection || lock->released)
        {
            lock->state = State::NotHeld;
            return;
        }
        CallAsync(connection.Get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                  "org.freedesktop.login1.Manager", "Inhibit",
                  g_variant_new("(ssss)", "sleep:idle", lock->who.c_str(), lock->reason.c_str(), "block"), "(h)",
                  [lock](GVariant* reply, GUnixFDList* fds) {
                      int fd = -1;
                      if (reply != nullptr && fds != nullptr)
                      {
                          gint32 index = -1;
                          g_variant_get(reply, "(h)", &index);
                          fd = g_unix_fd_list_get(fds, index, nullptr); // a copy of our own, or -1
                      }
                      // When the owner has gone already, the lock goes with
                      // this last reference to it, and closes the descriptor.
                      lock->fd = fd;
                      lock->state = fd >= 0 ? State::HeldByLogind : State::NotHeld;
                  });
    });
}

void AskPortal(const LockPtr& lock)
{
    ConnectAsync(Bus::Session, [lock](CConnectionRef connection) {
        if (lock->released)
        {
            lock->state = State::NotHeld;
            return;
        }
        if (!connection)
        {
            AskLogind(lock);
            return;
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(lock->reason.c_str()));
        // No parent window: the batch is the program's, not a dialog's.
        GVariant* parameters = g_variant_new("(sua{sv})", "", kPortalInhibitSuspend | kPortalInhibitIdle, &options);
        GDBusConnection* raw = connection.Get();
        CallAsync(raw, kPortalName, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit",
                  parameters, "(o)",
                  [lock, connection = std::make_shared<CConnectionRef>(std::move(connection))](GVariant* reply,
                                                                                               GUnixFDList*) {
                      if (reply == nullptr)
                      {
                          // No portal, or one without Inhibit.
                          AskLogind(lock);
                          return;
                      }
                      const gchar* handle = nullptr;
                      g_variant_get(reply, "(&o)", &handle);
                      if (lock->released)
                      {
                          CloseRequest(std::move(*connection), handle);
                          lock->state = State::NotHeld;
                          return;
                      }
                      lock->portalConnection = std::move(*connection);
                      lock->requestHandle = handle;
                      lock->state = State::HeldByPortal;
                  });
    });
}
}

CSleepInhibitor::CSleepInhibitor(const std::string& who, const std::string& reason)
    : m_pLock(std::make_shared<InhibitLock>())
{
    m_pLock->who = who;
    m_pLock->reason = reason;
    AskPortal(m_pLock);
}

CSleepInhibitor::~CSleepInhibitor()
{
    m_pLock->released = true;
    if (m_pLock->portalConnection)
        CloseRequest(std::move(m_pLock->portalConnection), m_pLock->requestHandle);
    if (m_pLock->fd >= 0)
        ::close(std::exchange(m_pLock->fd, -1));
}

CSleepInhibitor::State CSleepInhibitor::GetState() const
{
    return m_pLock->state;
}
}
