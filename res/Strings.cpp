#include "res/Strings.h"

#include <libintl.h>

namespace res
{
namespace
{
// The format with its one %s replaced by the text.
std::string Formatted(std::string format, std::string_view text)
{
    if (const auto at = format.find("%s"); at != std::string::npos)
        format.replace(at, 2, text);
    return format;
}
}

std::string ShownStatus(std::string_view status)
{
    if (IsFailedStatus(status))
    {
        const std::string reason(status.substr(std::string_view(kStatusFailedPrefix).size()));
        return Formatted(Tr(kStatusFailedFormat), Tr(reason.c_str()));
    }
    return Tr(std::string(status).c_str());
}

std::string TrCount(const CountedText& text, int count)
{
    std::string sentence = dngettext(kTextDomain, text.one, text.other, static_cast<unsigned long>(count));
    if (const auto at = sentence.find("%d"); at != std::string::npos)
        sentence.replace(at, 2, std::to_string(count));
    return sentence;
}
}
