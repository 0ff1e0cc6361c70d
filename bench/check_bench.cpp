// What the check of each output costs against the conversion it ends:
//
//   check_bench [ROUNDS]
//
// Makes a 3-minute stereo WMA file, then ROUNDS times (default 3) converts it
// with vornal-convert (which checks its output) and times the check alone on
// the MP3 it made: decoding it again and counting its samples, in as many
// parts side by side as the check chooses, and for comparison in one. Prints
// the median times and the ratio check / conversion; the goal is at most
// 0.05.

#include "bench/BenchSupport.h"
#include "convert/encode/Mp3Check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace bench;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / "kestrune-check-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "out");

    std::vector<std::string> sources;
    if (!MakeSongs(dir, 1, 180, sources))
    {
        std::fprintf(stderr, "cannot make %s\n", sources.back().c_str());
        return 1;
    }
    const fs::path mp3 = dir / "out" / (fs::path(sources[0]).stem().string() + ".mp3");

    std::vector<double> convertTimes, checkTimes, onePartTimes;
    for (int round = 0; round < rounds; ++round)
    {
        fs::remove(mp3);
        auto start = Clock::now();
        if (Run(ConverterArgs(argv[0], dir / "out", sources)) != 0 || !fs::exists(mp3))
        {
            std::fprintf(stderr, "vornal-convert failed\n");
            return 1;
        }
        convertTimes.push_back(Seconds(Clock::now() - start));

        const std::atomic<bool> cancel{false};
        start = Clock::now();
        const auto length = DecodeMp3Length(mp3, cancel);
        checkTimes.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        const auto inOnePart = DecodeMp3Length(mp3, cancel, 1);
        onePartTimes.push_back(Seconds(Clock::now() - start));
        if (!length || !inOnePart || length->frames != inOnePart->frames)
        {
            std::fprintf(stderr, "the output does not decode, or not to one length\n");
            return 1;
        }
        std::printf("round %d: conversion %.2f s, check %.3f s (in one part %.3f s)\n", round + 1, convertTimes.back(),
                    checkTimes.back(), onePartTimes.back());
    }

    const double convertMedian = Median(convertTimes), checkMedian = Median(checkTimes);
    std::printf("one 3-minute WMA file to MP3 at 128 kbit/s, median of %d rounds:\n", rounds);
    std::printf("  conversion   %.2f s\n  its check    %.3f s (in one part %.3f s)\n", convertMedian, checkMedian,
                Median(onePartTimes));
    std::printf("ratio (check / conversion): %.3f (goal: at most 0.05)\n", checkMedian / convertMedian);
    fs::remove_all(dir);
    return 0;
}
