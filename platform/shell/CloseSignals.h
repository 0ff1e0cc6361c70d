#pragma once

#include <functional>

namespace shell
{
// Makes SIGTERM, SIGINT and SIGHUP ask the program to close instead of
// ending it on the spot (which would leave temporary files behind and a
// half-written output).
//
// onSignal runs on the thread that runs the default GLib main loop (the UI
// thread under GTK), from the loop, never inside the signal handler, so it
// may do anything a UI handler may; it gets the signal number. It runs once
// per signal received, also while a modal loop runs. Call once, on the UI
// thread, before the loop starts; a later call replaces the callback.
// SIGHUP and SIGINT are left alone when they were ignored at start
// (IgnoredSinceStart).
void WatchCloseSignals(std::function<void(int signal)> onSignal);

// Whether signal is SIGHUP or SIGINT and the program started with it
// ignored: `nohup` ignores SIGHUP and a shell without job control ignores
// SIGINT for a job it starts in the background, so that the program
// outlives the terminal or a Ctrl-C meant for the shell. As shells and most
// tools do, such a signal stays ignored. Call it before any handler of the
// program's own is installed for signal.
bool IgnoredSinceStart(int signal);
}
