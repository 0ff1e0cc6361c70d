#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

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
