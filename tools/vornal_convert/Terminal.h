#pragma once

#include <atomic>
#include <mutex>
#include <string>

// What vornal-convert's parts share about its standard output and its
// signals.
namespace cli
{
// Raised by SIGINT, SIGTERM and SIGHUP, and when whoever reads the output
// has gone; the run then cancels and cleans up.
extern std::atomic<bool> g_interrupted;

// Output comes from two threads: status lines from the main thread, the
// progress bar from the encode worker. Whoever prints holds this.
extern std::mutex g_outputMutex;

// Installs the handlers that raise g_interrupted, and ignores SIGPIPE (a
// reader that went away shows as a failed write instead).
void InstallInterruptHandlers();

// Flushes standard output; a reader that went away (`| head -1`, a closed
// terminal) raises g_interrupted, so that the run ends as Ctrl-C ends it
// instead of converting for no one.
void FlushOutput();

// text as it may be printed on a terminal: control characters (C0, DEL and
// the C1 controls as UTF-8 encodes them), which a file name may hold and
// which would move the cursor or start an escape sequence, are shown as
// \xNN; a backslash is doubled, so that no name reads as another's escape.
std::string ForTerminal(const std::string& text);
}
