#pragma once

#include <functional>
#include <string>

// One desktop notification, through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
namespace desktop
{
struct Notification
{
    std::string appName;      // "Kestrune"
    std::string desktopEntry; // the desktop entry's name without ".desktop"; also the icon's name
    std::string summary;
    std::string body;
};

// Hands the notification to the service and returns at once. Where no
// service runs (no session bus, nobody owns the name, no answer within
// kCallTimeoutMs) nothing is shown and nothing is reported. done, when
// given, is told whether the service took it, on this thread's GLib main
// context (see DesktopBus.h); it may be called before this returns.
//
// Threads: any thread whose thread-default main context runs (the UI thread).
void ShowNotification(const Notification& notification, std::function<void(bool shown)> done = {});
}
