#pragma once

#include <memory>
#include <string>

// Keeps the desktop from suspending or going to sleep when idle, for as long
// as the object lives: through the desktop portal's Inhibit where a portal
// runs on the session bus, else through logind's Inhibit on the system bus
// (whose lock is a file descriptor we hold). Where neither answers, nothing
// is held and nothing is reported: the program works on as before.
//
// Asking and letting go never wait: the constructor and the destructor send
// their calls and return, and the answers come in on the GLib main context
// that was the thread-default one at construction (the UI thread's in the
// program). A lock granted after the object has gone is given back at once.
// When the program ends, the services drop what its connections held.
//
// Threads: construct, query and destroy on one thread, whose main context
// runs.
namespace desktop
{
struct InhibitLock;

class CSleepInhibitor
{
public:
    enum class State
    {
        Asking,       // no answer yet
        HeldByPortal, // the portal's request is open
        HeldByLogind, // the descriptor logind gave is open
        NotHeld,      // no service answered
    };

    // who: the program's name; reason: why, in the user's words (services
    // show it, e.g. in a "why can't I suspend" list).
    CSleepInhibitor(const std::string& who, const std::string& reason);
    ~CSleepInhibitor();

    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    State GetState() const;

private:
    // Shared with the calls in flight, which may outlive this object.
    std::shared_ptr<InhibitLock> m_pLock;
};
}
