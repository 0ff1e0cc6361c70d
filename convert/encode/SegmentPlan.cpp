#include "convert/encode/SegmentPlan.h"

#include <algorithm>
#include <numeric>

namespace
{
constexpr std::uint32_t kFrameSamples = 1152; // output samples per MPEG-1 frame
constexpr std::uint32_t kWarmupFrames = 32;   // thrown away before a segment
constexpr std::uint64_t kMinSegmentFrames = 512;
constexpr std::uint64_t kMaxSegmentFrames = 4096;

// The rate the library writes for an input rate when asked for MPEG-1 and
// left to choose: the lower rates are carried at two or four times their rate.
std::uint32_t Mpeg1Rate(std::uint32_t rate)
{
    switch (rate)
    {
    case 32000:
    case 44100:
    case 48000:
        return rate;
    case 16000:
    case 22050:
    case 24000:
        return rate * 2;
    case 8000:
    case 11025:
    case 12000:
        return rate * 4;
    default:
        return 0;
    }
}

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t step)
{
    return (n + step - 1) / step * step;
}
}

std::optional<SegmentPlan> PlanSegments(const SegmentRequest& request)
{
    const std::uint32_t outRate = Mpeg1Rate(request.sampleRate);
    if (request.threads <= 1 || outRate == 0 || request.bitrateKbps == 0 ||
        (request.channels != 1 && request.channels != 2))
        return std::nullopt;

    SegmentPlan plan;
    plan.channels = static_cast<std::size_t>(request.channels);
    plan.inputFrames = request.byteCount / (2 * plan.channels);
    plan.inputPerFrame = std::uint64_t{kFrameSamples} * request.sampleRate / outRate;
    // A frame is 144 * bitrate / rate bytes and a padding byte now and then;
    // the pattern starts over every `period` frames, and a segment's stream
    // must start where it does.
    const std::uint64_t bytesTimesRate = 144000ull * request.bitrateKbps;
    const std::uint64_t period = outRate / std::gcd(bytesTimesRate, std::uint64_t{outRate});

    const std::uint64_t frames = plan.inputFrames / plan.inputPerFrame;
    // Every segment but the last needs the input of its overlap and look-ahead;
    // the last takes whatever is left.
    const std::uint64_t reach = kSeamOverlapFrames + kSeamLookaheadFrames;
    const std::uint64_t threads = request.threads;
    std::uint64_t segmentFrames = request.segmentFrames;
    if (segmentFrames == 0)
    {
        const std::uint64_t wished =
            RoundUp(std::clamp<std::uint64_t>(frames / threads, kMinSegmentFrames, kMaxSegmentFrames), period);
        std::uint64_t count = frames < wished + reach ? 1 : 1 + (frames - reach) / wished;
        if (count > threads)
            count -= count % threads;
        segmentFrames = (frames + count - 1) / count;
    }
    plan.segmentFrames = RoundUp(std::max<std::uint64_t>(segmentFrames, reach), period);
    plan.warmupFrames = RoundUp(request.warmupFrames ? request.warmupFrames : kWarmupFrames, period);

    if (frames < plan.segmentFrames + reach)
        return std::nullopt;
    plan.segments = static_cast<std::size_t>(1 + (frames - reach) / plan.segmentFrames);
    if (plan.segments < 2)
        return std::nullopt;
    plan.threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, plan.segments));
    plan.work = frames + (plan.segments - 1) * (plan.warmupFrames + reach);
    return plan;
}
