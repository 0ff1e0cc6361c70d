// The window's batches as the desktop sees them: the sleep lock while a
// batch runs (the portal's stand-in), and the notification at the end of a
// batch in the background (a real notification daemon).

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "frame/BatchDesktop.h"
#include "platform/desktop/Notification.h"
#include "settings/OutputSettings.h"
#include "support/DesktopBus.h"
#include "support/Files.h"
#include "support/FrameFixture.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

#include <algorithm>

using testsupport::TestFolder;
using testsupport::WaitFor;

namespace
{
constexpr int kConvertAll = 32773;
constexpr int kCancel = 32777;

class FrameDesktopTest : public testsupport::FrameTest
{
protected:
    void SetUp() override
    {
        if (!m_bus.IsRunning())
            GTEST_SKIP() << "dbus-daemon cannot start";
        ASSERT_TRUE(m_daemon.IsRunning()) << "dunst did not start";
        ASSERT_TRUE(m_portal.IsRunning());
        // Saved before the base class sets up, so the settings are already stored when FrameTest
        // does its work.
        OutputSettings settings;
        settings.m_nFolderChoose = 0;
        settings.Save();
        FrameTest::SetUp();
    }

    void TearDown() override
    {
        // A wxWeakRef turns null when its window is destroyed, so a window that has gone already
        // is not destroyed twice. It is also null in a test that never called SendToBackground().
        if (m_other)
            m_other->Destroy();
        FrameTest::TearDown();
    }

    // Another window of the desktop takes the focus; false when the main
    // window stays active.
    bool SendToBackground()
    {
        m_other = new wxFrame(nullptr, wxID_ANY, "Another program", wxPoint(900, 700), wxSize(200, 100));
        m_other->Show();
        m_other->Raise();
        return WaitFor([&] { return !m_frame->IsActive(); });
    }

    // What the daemon was given up to a notification sent now, which comes
    // after anything the window sent before: nothing of the window's when
    // that one is all there is. Empty when it never shows.
    std::vector<testsupport::ShownNotification> ShownUpToAMarker()
    {
        desktop::ShowNotification({"Marker", "", "marker", ""});
        std::vector<testsupport::ShownNotification> shown;
        // Looks at the list as last polled: shown is captured by reference and filled again on
        // each turn of the wait below.
        const auto marked = [&] {
            return std::any_of(shown.begin(), shown.end(), [](const auto& n) { return n.summary == "marker"; });
        };
        if (!WaitFor([&] {
                shown = m_daemon.Shown();
                return marked();
            }))
            return {};
        // The marker is part of the result, so a window that kept silent gives exactly one entry.
        // The empty list of a timeout fails the same size check.
        return shown;
    }

    std::string Status(const std::string& path) const
    {
        const long row = m_frame->m_wndView->FindRow(path);
        // A path without a row gives an empty text, which cannot pass for "Done.".
        return row < 0 ? std::string() : m_frame->m_wndView->CellText(row, CChildView::kColumnStatus);
    }

    // Declared first because the daemon and the portal are built on it: members are made in this
    // order and destroyed in reverse, so the bus outlives both.
    testsupport::PrivateBus m_bus;
    testsupport::NotificationDaemon m_daemon{m_bus};
    testsupport::StandInPortal m_portal{m_bus};
    wxWeakRef<wxFrame> m_other;
};
}

TEST(BatchEndedBodyTest, CountsInWholeSentences)
{
    struct Case
    {
        int converted;
        int failed;
        const char* body;
    };
    // Only 1 takes the singular, 0 counts as plural, and the sentence on failures is left out when
    // there are none.
    for (const Case& c : {
             Case{2, 0, "2 files converted."},
             Case{1, 1, "1 file converted. 1 file failed."},
             Case{3, 2, "3 files converted. 2 files failed."},
             Case{0, 2, "0 files converted. 2 files failed."},
         })
        EXPECT_EQ(BatchEndedBody(c.converted, c.failed), c.body) << c.converted << " " << c.failed;
}

TEST_F(FrameDesktopTest, BatchHoldsTheDesktopAwakeAndTellsHowItEnded)
{
    TestFolder folder;
    // bad.wma is a 100-byte file that the list accepts and the conversion fails on, which gives
    // the batch one success and one failure.
    const std::string good = (folder / "a.wma").string(), bad = folder.File("bad.wma", 100);
    ASSERT_TRUE(testsupport::MakeWma(good, 2));
    for (const auto& file : {good, bad})
        ASSERT_EQ(m_frame->AddFileToList(file).outcome, CChildView::AddResult::kAdded);
    ASSERT_TRUE(SendToBackground());

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return !m_portal.inhibitions.empty(); }));
    EXPECT_EQ(m_portal.inhibitions[0].flags, 4u | 8u);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    ASSERT_EQ(Status(good), "Done.");
    // The release travels over the bus and may arrive after the conversion has gone idle, hence a
    // wait and not a plain check.
    EXPECT_TRUE(WaitFor([&] { return m_portal.inhibitions[0].closed; }));

    std::vector<testsupport::ShownNotification> shown;
    // The predicate stores each poll in shown, so the checks below read the very list that ended
    // the wait.
    EXPECT_TRUE(WaitFor([&] { return !(shown = m_daemon.Shown()).empty(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].appName, "Kestrune");
    EXPECT_EQ(shown[0].summary, "Conversion finished");
    EXPECT_EQ(shown[0].body, "1 file converted. 1 file failed.");
    // Two files, one lock: it belongs to the batch, not to each file.
    EXPECT_EQ(m_portal.inhibitions.size(), 1u);
}

// A batch of one file, and a cancelled batch, end without a word; each lets
// the desktop sleep again.
TEST_F(FrameDesktopTest, NoNotificationForOneFileOrACancelledBatch)
{
    TestFolder folder;
    const std::string song = (folder / "song.wma").string(), longer = (folder / "long.wma").string();
    ASSERT_TRUE(testsupport::MakeWma(song, 1));
    ASSERT_TRUE(testsupport::MakeWma(longer, 60));
    ASSERT_TRUE(SendToBackground());

    m_frame->AddFileToList(song);
    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    ASSERT_EQ(Status(song), "Done.");
    ASSERT_EQ(m_portal.inhibitions.size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return m_portal.inhibitions[0].closed; }));

    m_frame->AddFileToList(longer);
    Command(kConvertAll);
    // The cancel has to hit a batch under way. This status shows that the longer file is being
    // encoded, and by then the second lock must have been asked for.
    ASSERT_TRUE(WaitFor([&] { return Status(longer) == "Encoding ..."; }, 60000));
    ASSERT_EQ(m_portal.inhibitions.size(), 2u);
    EXPECT_FALSE(m_portal.inhibitions[1].closed);
    Command(kCancel);
    EXPECT_TRUE(WaitFor([&] { return m_portal.inhibitions[1].closed; }));
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));

    const auto shown = ShownUpToAMarker();
    ASSERT_EQ(shown.size(), 1u) << "the marker never showed, or the window sent a notification";
    EXPECT_EQ(shown[0].summary, "marker");
}

TEST_F(FrameDesktopTest, NoNotificationWhileTheWindowIsActive)
{
    TestFolder folder;
    const std::string a = (folder / "a.wma").string(), b = (folder / "b.wma").string();
    ASSERT_TRUE(testsupport::MakeWma(a, 1));
    ASSERT_TRUE(testsupport::MakeWma(b, 1));
    m_frame->AddFileToList(a);
    m_frame->AddFileToList(b);
    // Two converted files would earn a notification in the background, so the active window is the
    // one thing that holds it back here. The test means nothing unless that is true at the start.
    ASSERT_TRUE(m_frame->IsActive());

    Command(kConvertAll);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    ASSERT_EQ(Status(b), "Done.");
    EXPECT_TRUE(WaitFor([&] { return !m_portal.inhibitions.empty() && m_portal.inhibitions[0].closed; }));
    const auto shown = ShownUpToAMarker();
    ASSERT_EQ(shown.size(), 1u) << "the marker never showed, or the window sent a notification";
    EXPECT_EQ(shown[0].summary, "marker");
}
