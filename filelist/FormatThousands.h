#pragma once

#include <cstdint>
#include <string>

// The size column's text: the byte count in whole thousands (1000, not 1024,
// remainder dropped), grouped as FormatCount does. The longest English text,
// for 2^64 - 1, is "18,446,744,073,709,551".
std::string FormatThousands(std::uint64_t byteCount);

// A count as it is, its digits grouped as the numeric locale groups them,
// with its separator between groups: 2500 is "2,500" in English and in the C
// locale (which has no separator of its own), "2.500" in German; 1234567 is
// "12,34,567" in Indian English.
std::string FormatCount(std::uint64_t count);
