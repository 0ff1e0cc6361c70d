/*
 * Saves two known settings records in turn on one thread while two others keep constructing
 * settings objects and compare the loaded values with both records. A load that matches neither
 * record counts as mixed, and the test expects zero of those. The first save finishes before the
 * threads start, so the readers begin with a stored record.
 */
#include "settings/OutputSettings.h"

#include "support/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct Record
{
    int bps;
    int folderChoose;
    std::string folder;
    std::string prefix;
};

void Assign(OutputSettings& s, const Record& r)
{
    s.m_nBps = r.bps;
    s.m_nFolderChoose = r.folderChoose;
    s.m_strSpecFolder = r.folder;
    s.m_strPrefix = r.prefix;
}

bool Matches(const OutputSettings& s, const Record& r)
{
    return s.m_nBps == r.bps && s.m_nFolderChoose == r.folderChoose && s.m_strSpecFolder == r.folder &&
           s.m_strPrefix == r.prefix;
}
}

// While the settings are saved over and over, records built on other threads
// each see one whole saved version, never a mixture or a broken file.
TEST(OutputSettingsThreads, RecordsBuiltWhileSavingSeeWholeVersions)
{
    const Record a{128, 0, "/srv/a", "_a"};
    // Much longer than a (3001 characters of folder against 6), so a half-written file would
    // differ from both records.
    const Record b{320, 1, "/" + std::string(3000, 'b'), std::string(500, 'B')};
    {
        OutputSettings first;
        Assign(first, a);
        ASSERT_TRUE(first.Save());
    }

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> loads{0};
    auto reader = [&] {
        while (!done.load())
        {
            OutputSettings s;
            if (!Matches(s, a) && !Matches(s, b))
                ++mixed;
            ++loads;
        }
    };
    std::thread reader1(reader);
    std::thread reader2(reader);
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i)
        {
            OutputSettings s;
            Assign(s, i % 2 ? a : b);
            s.Save();
        }
        // Set after the last save; it ends the reader loops, without which the reader joins would
        // not return.
        done = true;
    });
    writer.join();
    reader1.join();
    reader2.join();

    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(loads.load(), 0);
}
