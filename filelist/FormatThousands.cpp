#include "filelist/FormatThousands.h"

std::string FormatThousands(std::uint64_t byteCount)
{
    return FormatCount(byteCount / 1000);
}

std::string FormatCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
        // A separator goes in front of every digit that starts a group of
        // three counted from the right, except the first digit.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}
