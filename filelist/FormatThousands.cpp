#include "filelist/FormatThousands.h"

#include <climits>
#include <clocale>
#include <vector>

std::string FormatThousands(std::uint64_t byteCount)
{
    return FormatCount(byteCount / 1000);
}

std::string FormatCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    const std::lconv* numeric = std::localeconv();
    // The C locale has neither separator nor groups: the program's English
    // form then, threes with commas.
    const bool own = numeric->thousands_sep != nullptr && *numeric->thousands_sep != '\0';
    const std::string separator = own ? numeric->thousands_sep : ",";
    const char* grouping = own && numeric->grouping != nullptr ? numeric->grouping : "";

    // The groups from the right: each entry of the locale's grouping is the
    // size of the next group, the last one repeats (threes when there is
    // none), and CHAR_MAX leaves the remaining digits in one group.
    std::vector<std::string> groups;
    std::size_t left = digits.size();
    std::size_t size = 3;
    while (left > 0)
    {
        std::size_t take = size;
        if (*grouping == CHAR_MAX || *grouping < 0)
            take = left;
        else if (*grouping != '\0')
            take = size = static_cast<std::size_t>(*grouping++);
        take = std::min(take, left);
        groups.push_back(digits.substr(left - take, take));
        left -= take;
    }

    std::string text;
    text.reserve(digits.size() + groups.size() * separator.size());
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
    {
        if (!text.empty())
            text += separator;
        text += *group;
    }
    return text;
}
