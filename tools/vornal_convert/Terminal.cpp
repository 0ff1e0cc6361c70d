#include "tools/vornal_convert/Terminal.h"


#include <signal.h>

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
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void FlushOutput()
{
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        g_interrupted = true;
}

std::string ForTerminal(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f)
        {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
        else if (c1)
        {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[++i]));
            shown += escape;
        }
        else if (byte == '\\')
            shown += "\\\\";
        else
            shown += text[i];
    }
    return shown;
}
}
