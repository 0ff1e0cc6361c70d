#include <clocale>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "filelist/ChildView.h"
#include "filelist/FormatThousands.h"

TEST(FormatThousands, WholeThousandsGroupedInThrees)
{
    struct Case
    {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "0"},
        {1000, "1"},
        {1999, "1"}, // the remainder is dropped, not rounded
        {123'999, "123"},
        {999'999, "999"},
        {1'000'000, "1,000"},
        {123'456'789, "123,456"},
        {1'234'567'890, "1,234,567"},
        {4'294'967'296, "4,294,967"}, // past 32 bits
        {123'456'789'000, "123,456,789"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatThousands(c.bytes), c.text) << c.bytes << " bytes";
}

// The status bar's counts of files found and added are counts, not sizes:
// they are never divided by a thousand.
TEST(FormatThousands, StatusCountsAreWholeCounts)
{
    struct Case
    {
        std::uint64_t count;
        const char* found;
        const char* added;
    };
    const Case cases[] = {
        {0, "Looking for media files: 0 found", "0 media files added"},
        {1, "Looking for media files: 1 found", "1 media file added"},
        {3, "Looking for media files: 3 found", "3 media files added"},
        {999, "Looking for media files: 999 found", "999 media files added"},
        {2500, "Looking for media files: 2,500 found", "2,500 media files added"},
        {1'234'567, "Looking for media files: 1,234,567 found", "1,234,567 media files added"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CChildView::FoundStatusText(c.count), c.found);
        EXPECT_EQ(CChildView::AddedStatusText(c.count), c.added);
    }
}

// Sizes and counts are grouped as the user's numeric locale groups them, with
// its separator: a German reader takes "4,321" KB for a little over four, and
// Indian English groups a three, then twos.
TEST(FormatThousands, GroupsWithTheLocalesSeparator)
{
    struct Case
    {
        const char* locale;
        const char* size;  // of 4,321,000 bytes
        const char* count; // 1,234,567
    };
    const Case cases[] = {
        {"C", "4,321", "1,234,567"}, // no separator of its own: the English one
        {"en_US.UTF-8", "4,321", "1,234,567"},
        {"de_DE.UTF-8", "4.321", "1.234.567"},
        {"es_ES.UTF-8", "4.321", "1.234.567"},
        {"fr_FR.UTF-8", "4\u202f321", "1\u202f234\u202f567"}, // a narrow no-break space
        {"en_IN.UTF-8", "4,321", "12,34,567"},                // three, then twos
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(std::setlocale(LC_NUMERIC, c.locale), nullptr) << c.locale << " is not installed";
        EXPECT_EQ(FormatThousands(4'321'000), c.size) << c.locale;
        EXPECT_EQ(FormatCount(1'234'567), c.count) << c.locale;
        EXPECT_EQ(FormatCount(999), "999") << c.locale;
    }
    std::setlocale(LC_NUMERIC, "C");
}
