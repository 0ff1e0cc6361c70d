/*
 * Turns a row's state into its status, in English or translated, both from the same choice of
 * constant, and puts counts into translated sentences.
 */
#include "res/Strings.h"

#include <libintl.h>

namespace res
{
namespace
{
// The status's own text; for a failed row, its reason.
const char* StepText(const RowState& state)
{
    using Step = RowState::Step;
    switch (state.step)
    {
    case Step::Wait:
    case Step::Cancelled:
        return kStatusWait;
    case Step::Decoding:
        return kStatusDecoding;
    case Step::Encoding:
    case Step::Checking:
        return kStatusEncoding;
    case Step::Done:
        return kStatusDone;
    case Step::UpToDate:
        return kStatusUpToDate;
    case Step::Failed:
        break;
    }
    // A failed row has no constant of its own; its reason comes from the failure.
    return state.failure.Text();
}
}

std::string StatusText(const RowState& state)
{
    if (state.IsFailed())
        return std::string(kStatusFailedPrefix) + StepText(state);
    return StepText(state);
}

std::string ShownStatus(const RowState& state)
{
    // Formatted translates the format itself, so just the reason goes through Tr here.
    if (state.IsFailed())
        return Formatted(kStatusFailedFormat, Tr(StepText(state)));
    return Tr(StepText(state));
}

std::string TrCount(const CountedText& text, int count)
{
    // dngettext picks the plural form by the language's rules; without a translation, 1 takes the
    // singular and 0 the plural.
    std::string sentence = dngettext(kTextDomain, text.one, text.other, static_cast<unsigned long>(count));
    if (const auto at = sentence.find("%d"); at != std::string::npos)
        sentence.replace(at, 2, std::to_string(count));
    return sentence;
}
}
