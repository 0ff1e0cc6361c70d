#include "filelist/FormatThousands.h"

#include <clocale>

namespace
{
std::string GroupSeparator()
{
    const char* separator = std::localeconv()->thousands_sep;
    return separator != nullptr && *separator != '\0' ? separator : ",";
}
}

std::string FormatThousands(std::uint64_t byteCount)
{
    return FormatCount(byteCount / 1000);
}

std::string FormatCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    const std::string separator = GroupSeparator();
    std::string text;
    text.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
        // A separator goes in front of every digit that starts a group of
        // three counted from the right, except the first digit.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            text += separator;
        text += digits[i];
    }
    return text;
}
