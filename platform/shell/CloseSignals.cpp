#include "platform/shell/CloseSignals.h"

#include <glib-unix.h>
#include <glib.h>

#include <signal.h>

#include <csignal>

namespace shell
{
namespace
{
// Set and read on the UI thread only.
std::function<void(int)>& Callback()
{
    static std::function<void(int)> callback;
    return callback;
}

gboolean OnSignal(gpointer data)
{
    if (Callback())
        Callback()(GPOINTER_TO_INT(data));
    return G_SOURCE_CONTINUE;
}
}

void WatchCloseSignals(std::function<void(int signal)> onSignal)
{
    // GLib's handler only wakes the loop; the callback runs from the loop.
    static const bool installed = [] {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            if (!IgnoredSinceStart(signal))
                g_unix_signal_add(signal, OnSignal, GINT_TO_POINTER(signal));
        return true;
    }();
    (void)installed;
    Callback() = std::move(onSignal);
}

bool IgnoredSinceStart(int signal)
{
    if (signal != SIGHUP && signal != SIGINT)
        return false;
    struct sigaction current
    {
    };
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}
}
