// The real program started on a desktop with a window manager, as users
// start it: the toolkit has nothing to complain about on standard error.

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/IsolatedEnvironment.h"
#include "support/Programs.h"

using namespace testsupport;

TEST(Startup, UnderAWindowManagerTheToolkitReportsNoFault)
{
    RunningProgram vornal(BuiltProgram("vornal"), {});
    // The window manager has framed and mapped the window: whatever the
    // toolkit does while showing it has happened.
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i)
    {
        shown = std::system("xwininfo -name Kestrune 2>/dev/null | grep -q IsViewable") == 0;
        if (!shown)
            ::usleep(100 * 1000);
    }
    ASSERT_TRUE(shown) << "the window never appeared";
    ::usleep(500 * 1000); // the manager's late notes on the frame's size
    vornal.Signal(SIGTERM);
    const Outcome outcome = vornal.Wait();

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("-CRITICAL"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("GtkToolbar"), std::string::npos) << outcome.err;
}
