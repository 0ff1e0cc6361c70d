#pragma once

#include <cstdint>
#include <string>

// The size column's text: the byte count in whole thousands (1000, not 1024,
// remainder dropped), with "," between groups of three digits. The longest
// text, for 2^64 - 1, is "18,446,744,073,709,551".
std::string FormatThousands(std::uint64_t byteCount);

// A count as it is, with "," between groups of three digits: 2500 is
// "2,500".
std::string FormatCount(std::uint64_t count);
