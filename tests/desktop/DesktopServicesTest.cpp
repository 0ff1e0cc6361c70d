// The sleep inhibitor and the notification against a private bus: a real
// notification daemon, stand-ins for the portal's and logind's Inhibit, and
// no service at all.

#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/desktop/Notification.h"
#include "platform/desktop/SleepInhibitor.h"
#include "support/DesktopBus.h"
#include "support/IsolatedEnvironment.h"

using desktop::CSleepInhibitor;
using State = CSleepInhibitor::State;
using testsupport::WaitForGLib;

namespace
{
constexpr const char* kReason = "Converting files to MP3";

// Each test puts the services it needs, if any, on the fixture's bus as locals, starts a
// notification or an inhibitor, and waits for the answer. The locals go at the end of the test
// body, before the bus they are connected to.
class DesktopServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Where the bus cannot start, the tests are skipped and do not fail: a skip in SetUp keeps
        // the test body from running.
        if (!m_bus.IsRunning())
            GTEST_SKIP() << "dbus-daemon cannot start";
    }

    // Returned by pointer so that a test can end the lock at a moment of its choice with reset(),
    // which destroys the inhibitor.
    static std::unique_ptr<CSleepInhibitor> Inhibit() { return std::make_unique<CSleepInhibitor>("Kestrune", kReason); }

    testsupport::PrivateBus m_bus;
};
}

TEST_F(DesktopServicesTest, NotificationReachesTheDaemon)
{
    testsupport::NotificationDaemon daemon(m_bus);
    ASSERT_TRUE(daemon.IsRunning()) << "dunst did not start";

    // Empty until the callback runs, which tells a refusal (false) from an answer that has not
    // come yet.
    std::optional<bool> shown;
    desktop::ShowNotification({"Kestrune", "vornal", "Conversion finished", "3 files converted. 1 file failed."},
                              [&](bool taken) { shown = taken; });
    ASSERT_TRUE(WaitForGLib([&] { return shown.has_value(); }));
    EXPECT_TRUE(*shown);

    const auto notifications = daemon.Shown();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].appName, "Kestrune");
    EXPECT_EQ(notifications[0].summary, "Conversion finished");
    EXPECT_EQ(notifications[0].body, "3 files converted. 1 file failed.");
}

TEST_F(DesktopServicesTest, PortalHoldsTheLockUntilTheInhibitorGoes)
{
    // logind is there too: the portal comes first.
    testsupport::StandInPortal portal(m_bus);
    testsupport::StandInLogind logind(m_bus);
    ASSERT_TRUE(portal.IsRunning() && logind.IsRunning());

    auto inhibitor = Inhibit();
    // The constructor returns before the service has answered, so the state is Asking for a while.
    ASSERT_TRUE(WaitForGLib([&] { return inhibitor->GetState() != State::Asking; }));
    EXPECT_EQ(inhibitor->GetState(), State::HeldByPortal);
    ASSERT_EQ(portal.inhibitions.size(), 1u);
    EXPECT_EQ(portal.inhibitions[0].flags, 4u | 8u); // suspend, idle
    EXPECT_EQ(portal.inhibitions[0].reason, kReason);
    EXPECT_EQ(portal.inhibitions[0].window, "");
    // Once the portal has granted the lock, logind is not asked for a second one.
    EXPECT_TRUE(logind.inhibitions.empty());

    // A condition that never holds makes this a pause, time in which a lock given up too early
    // would show.
    WaitForGLib([] { return false; }, 100);
    EXPECT_FALSE(portal.inhibitions[0].closed);
    inhibitor.reset();
    EXPECT_TRUE(WaitForGLib([&] { return portal.inhibitions[0].closed; }));
}

TEST_F(DesktopServicesTest, LogindHoldsTheLockWhereNoPortalRuns)
{
    testsupport::StandInLogind logind(m_bus);
    ASSERT_TRUE(logind.IsRunning());

    auto inhibitor = Inhibit();
    ASSERT_TRUE(WaitForGLib([&] { return inhibitor->GetState() != State::Asking; }));
    EXPECT_EQ(inhibitor->GetState(), State::HeldByLogind);
    ASSERT_EQ(logind.inhibitions.size(), 1u);
    EXPECT_EQ(logind.inhibitions[0].what, "sleep:idle");
    EXPECT_EQ(logind.inhibitions[0].who, "Kestrune");
    EXPECT_EQ(logind.inhibitions[0].why, kReason);
    EXPECT_EQ(logind.inhibitions[0].mode, "block");

    WaitForGLib([] { return false; }, 100);
    // logind's lock is a file descriptor and lasts while it is open, so giving it back means
    // closing it, not calling a method.
    EXPECT_FALSE(logind.Released(0));
    inhibitor.reset();
    EXPECT_TRUE(WaitForGLib([&] { return logind.Released(0); }));
}

// The batch may end before the service has answered: the lock it grants
// then goes back at once.
TEST_F(DesktopServicesTest, ALockGrantedAfterTheInhibitorWentIsGivenBack)
{
    {
        SCOPED_TRACE("portal");
        testsupport::StandInPortal portal(m_bus);
        ASSERT_TRUE(portal.IsRunning());
        // Set before the inhibitor exists, so that its request is caught unanswered. The reset()
        // then falls between request and reply, and AnswerHeld() grants a lock whose owner has
        // gone.
        portal.m_holdReplies = true;
        auto inhibitor = Inhibit();
        ASSERT_TRUE(WaitForGLib([&] { return portal.HeldCount() == 1; }));
        inhibitor.reset();
        portal.AnswerHeld();
        EXPECT_TRUE(WaitForGLib([&] { return portal.inhibitions[0].closed; }));
    }
    {
        SCOPED_TRACE("logind");
        testsupport::StandInLogind logind(m_bus);
        ASSERT_TRUE(logind.IsRunning());
        logind.m_holdReplies = true;
        auto inhibitor = Inhibit();
        ASSERT_TRUE(WaitForGLib([&] { return logind.HeldCount() == 1; }));
        inhibitor.reset();
        logind.AnswerHeld();
        // readEnd is looked at first, so the wait ends on a descriptor that was handed out and
        // then closed.
        EXPECT_TRUE(WaitForGLib([&] { return logind.inhibitions[0].readEnd >= 0 && logind.Released(0); }));
    }
}

// Without the services nothing fails and nothing waits: both give up at
// once, far inside the calls' timeout.
TEST_F(DesktopServicesTest, WithoutServicesNothingIsHeldOrShownAndNothingWaits)
{
    const std::string noBus = "unix:path=" + (testsupport::TempDir() / "no-bus-here").string();
    struct Case
    {
        const char* name;
        std::optional<std::string> address; // none: the private bus, with no service on it
    };
    for (const Case& c : {Case{"a bus without services", std::nullopt}, Case{"no bus", noBus}})
    {
        SCOPED_TRACE(c.name);
        // Filled only in the case that has an address. Declared ahead of the inhibitor, they are
        // destroyed after it, so it lives its whole life under the changed environment.
        std::optional<testsupport::ScopedEnvironment> session, system, runtimeDir;
        if (c.address)
        {
            session.emplace("DBUS_SESSION_BUS_ADDRESS", c.address);
            system.emplace("DBUS_SYSTEM_BUS_ADDRESS", c.address);
            runtimeDir.emplace("XDG_RUNTIME_DIR", std::nullopt);
        }
        const auto start = std::chrono::steady_clock::now();
        std::optional<bool> shown;
        desktop::ShowNotification({"Kestrune", "vornal", "Conversion finished", "2 files converted."},
                                  [&](bool taken) { shown = taken; });
        auto inhibitor = Inhibit();
        // Both requests are under way before the wait starts, so the elapsed time covers the two
        // together.
        ASSERT_TRUE(WaitForGLib([&] { return shown.has_value() && inhibitor->GetState() != State::Asking; }));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(*shown);
        EXPECT_EQ(inhibitor->GetState(), State::NotHeld);
        EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    }
}
