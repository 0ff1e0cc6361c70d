// Each file's encode on every core, against the command-line tools:
//
//   parallel_bench [ROUNDS]
//
// 1. One 3-minute stereo WMA file through vornal-convert, against
//    `ffmpeg -i x.wma x.wav` then `lame -b 128 -q 2 -m j --nores x.wav x.mp3`
//    in sequence (goal: at most 0.60 on two cores).
// 2. Five such files through vornal-convert, against the same two commands
//    run for two files at a time (`xargs -P 2`) (goal: at most 1.0).
// 3. CMp3Encoder on the first file's PCM with 1, 2 ... threads up to the
//    number of online cores, as speed-ups over one thread; the outputs must
//    be the same bytes.
// Each ratio is of medians over ROUNDS rounds (default 3), the two sides
// alternating within each round.

#include "bench/BenchSupport.h"
#include "convert/encode/Mp3Encoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace bench;

void Fail(const char* what)
{
    std::fprintf(stderr, "parallel_bench: %s\n", what);
    std::exit(1);
}
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const fs::path dir = fs::temp_directory_path() / ("kestrune-parallel-bench." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "tools");

    std::vector<std::string> sources;
    if (!MakeSongs(dir, 5, 180, sources))
        Fail("cannot make the WMA files");
    const std::vector<std::string> oursOne = ConverterArgs(argv[0], dir / "ours", {sources[0]});
    const std::vector<std::string> oursFive = ConverterArgs(argv[0], dir / "ours", sources);
    // Two files at a time, as the goal asks, whatever the core count.
    const std::string xargsLine = ToolsXargsLine(dir / "tools", sources, 2);

    std::printf("%ld online cores, %d rounds\n", cores, rounds);

    // 1 and 2.
    std::vector<double> oneOurs, oneTools, fiveOurs, fiveTools;
    for (int round = 0; round < rounds; ++round)
    {
        const bool oursFirst = round % 2 == 0;
        TimeBothSides(
            oursFirst,
            [&] {
                if (RunInFreshFolder(oursOne, dir / "ours") != 0)
                    Fail("vornal-convert failed");
            },
            [&] {
                if (!RunShell(ToolsLine(dir / "tools", sources[0])))
                    Fail("ffmpeg or lame failed");
            },
            oneOurs, oneTools);
        TimeBothSides(
            oursFirst,
            [&] {
                if (RunInFreshFolder(oursFive, dir / "ours") != 0)
                    Fail("vornal-convert failed");
            },
            [&] {
                if (!RunShell(xargsLine))
                    Fail("ffmpeg or lame failed");
            },
            fiveOurs, fiveTools);
        std::printf("round %d: one file %.2f s vs %.2f s; five files %.2f s vs %.2f s\n", round + 1, oneOurs.back(),
                    oneTools.back(), fiveOurs.back(), fiveTools.back());
    }
    std::printf("1. one 3-minute WMA: vornal-convert %.2f s, ffmpeg then lame %.2f s: ratio %.3f (goal <= 0.60)\n",
                Median(oneOurs), Median(oneTools), Median(oneOurs) / Median(oneTools));
    std::printf(
        "2. five 3-minute WMA: vornal-convert %.2f s, ffmpeg + lame two at a time %.2f s: ratio %.3f "
        "(goal <= 1.0)\n",
        Median(fiveOurs), Median(fiveTools), Median(fiveOurs) / Median(fiveTools));

    // 3.
    const fs::path raw = dir / "song0.raw";
    if (Run({FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y", "-i", sources[0], "-f", "s16le", "-ac", "2",
             "-ar", "44100", raw.string()}) != 0)
        Fail("cannot decode the first file");
    const std::vector<char> pcm = ReadAll(raw);
    std::vector<char> reference;
    double oneThread = 0;
    std::printf("3. CMp3Encoder on %zu bytes of PCM (median of %d):\n", pcm.size(), rounds);
    for (long threads = 1; threads <= cores; ++threads)
    {
        std::vector<double> times;
        const fs::path out = dir / ("threads-" + std::to_string(threads) + ".mp3");
        unsigned segments = 0;
        for (int round = 0; round < rounds; ++round)
        {
            NoView view;
            Mp3EncoderParams params;
            params.m_dwSampleRate = 44100;
            params.m_dwBitrate = 128;
            params.m_nChannels = 2;
            params.m_nThreads = static_cast<int>(threads);
            params.m_pProgressDlg = &view;
            CMp3Encoder encoder(out, params);
            const auto start = Clock::now();
            if (!encoder.Encode(pcm.data(), pcm.size()))
                Fail("CMp3Encoder failed");
            times.push_back(Seconds(Clock::now() - start));
            segments = encoder.Stats().m_nSegments;
        }
        const auto bytes = ReadAll(out);
        if (threads == 1)
        {
            reference = bytes;
            oneThread = Median(times);
        }
        std::printf("   %ld thread%s: %.2f s, %u segment%s, speed-up %.2f, same bytes as one thread: %s\n", threads,
                    threads == 1 ? "" : "s", Median(times), segments, segments == 1 ? "" : "s",
                    oneThread / Median(times), bytes == reference ? "yes" : "NO");
    }
    fs::remove_all(dir);
    return 0;
}
