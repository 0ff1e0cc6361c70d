#include "tools/vornal_convert/Terminal.h"

#include "platform/shell/CloseSignals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace cli
{
std::atomic<bool> g_interrupted{false};
std::mutex g_outputMutex;

namespace
{
extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}
}

void InstallInterruptHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A closed terminal or a lost ssh session (SIGHUP) cancels as Ctrl-C
    // does. A reader that went away shows as a failed write, not as a
    // signal that would end the run before it cleans up.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (!shell::IgnoredSinceStart(signal))
            sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void FlushOutput()
{
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        g_interrupted = true;
}

void WatchOutput()
{
    // A pipe whose reader has gone reports an error, a terminal that hung
    // up a hang-up; a file or a live pipe neither.
    struct pollfd output
    {
        STDOUT_FILENO, 0, 0
    };
    if (poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0)
        g_interrupted = true;
}

namespace
{
// The length of the valid UTF-8 sequence that starts at text[i] (1 to 4),
// or 0 when none does: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a code point past U+10FFFF.
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xbf)
            return 0;
    return length;
}

void AppendEscaped(std::string& shown, unsigned char byte)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    shown += escape;
}
}

std::string ForTerminal(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0 || byte < 0x20 || byte == 0x7f)
        {
            AppendEscaped(shown, byte);
            ++i;
        }
        else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
        {
            // A C1 control.
            AppendEscaped(shown, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        }
        else
        {
            if (byte == '\\')
                shown += '\\';
            shown.append(text, i, length);
            i += length;
        }
    }
    return shown;
}
}
