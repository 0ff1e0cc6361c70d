/*
 * Sends one notification in two chained steps, connecting to the session bus and then calling
 * Notify, and reduces the outcome to a bool for the caller.
 */
#include "platform/desktop/Notification.h"

#include <utility>

#include "platform/desktop/DesktopBus.h"

namespace desktop
{
void ShowNotification(const Notification& notification, std::function<void(bool shown)> done)
{
    // The notification is captured by copy because the connection usually arrives after the
    // caller's object may have gone.
    ConnectAsync(Bus::Session, [notification, done = std::move(done)](CConnectionRef connection) {
        if (!connection)
        {
            if (done)
                done(false);
            return;
        }
        GVariantBuilder actions;
        // Nothing is added to this array, so the notification offers no actions.
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.desktopEntry.c_str()));
        // Replaces nothing (0); the service's own expiry (-1).
        GVariant* parameters =
            g_variant_new("(susssasa{sv}i)", notification.appName.c_str(), 0u, notification.desktopEntry.c_str(),
                          notification.summary.c_str(), notification.body.c_str(), &actions, &hints, -1);
        // A reply of any type but (u) counts as a failure, so done then gets false.
        CallAsync(connection.Get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "org.freedesktop.Notifications", "Notify", parameters, "(u)", [done](GVariant* reply, GUnixFDList*) {
                      if (done)
                          done(reply != nullptr);
                  });
    });
}
}
