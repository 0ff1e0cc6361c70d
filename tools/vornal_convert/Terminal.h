#pragma once

#include <atomic>
#include <mutex>
#include <string>

// What vornal-convert's parts share about its standard output and its
// signals.
namespace cli
{
// Raised by SIGINT, SIGTERM and SIGHUP (unless ignored at start), and when whoever reads the output
// has gone; the run then cancels and cleans up.
extern std::atomic<bool> g_interrupted;

// Output comes from two threads: status lines from the main thread, the
// progress bar from the encode worker. Whoever prints holds this.
extern std::mutex g_outputMutex;

// Installs the handlers that raise g_interrupted, and ignores SIGPIPE (a
// reader that went away shows as a failed write instead). SIGHUP and SIGINT
// stay ignored when they were ignored at start (`nohup`, a job started in
// the background by a shell without job control).
void InstallInterruptHandlers();

// Flushes standard output; a reader that went away (`| head -1`, a closed
// terminal) raises g_interrupted, so that the run ends as Ctrl-C ends it
// instead of converting for no one.
void FlushOutput();

// Raises g_interrupted when whoever reads standard output has gone, without
// writing: a run that has nothing to print for a long time (a long decode)
// notices a closed pipe or terminal as soon as it looks. Never blocks.
void WatchOutput();

// text as it may be printed on a terminal: control characters (C0, DEL and
// the C1 controls as UTF-8 encodes them), which a file name may hold and
// which would move the cursor or start an escape sequence, are shown as
// \xNN, and so is each byte that is not part of valid UTF-8 (a name from
// another system's encoding), which a terminal would show as anything or
// swallow with the bytes after it; a backslash is doubled, so that no name
// reads as another's escape.
std::string ForTerminal(const std::string& text);
}
