// The whole conversion against the command-line tools doing the same work:
//
//   convert_bench [ROUNDS]
//
// Makes five 3-minute stereo WMA files, then converts them ROUNDS times
// (default 3) each way, alternating: once with vornal-convert (our decode
// graph and encoder, file by file), once with `ffmpeg -i x.wma x.wav`
// followed by `lame -b 128 -q 2 -m j --nores x.wav x.mp3` for each file.
// Prints the median times and their ratio (ours / tools); the goal is at
// most 1.10.

#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace bench;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / "kestrune-convert-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "tools");

    std::vector<std::string> sources;
    if (!MakeSongs(dir, 5, 180, sources))
    {
        std::fprintf(stderr, "cannot make %s\n", sources.back().c_str());
        return 1;
    }

    const std::vector<std::string> ours = ConverterArgs(argv[0], dir / "ours", sources);

    std::vector<double> oursTimes, toolsTimes;
    for (int round = 0; round < rounds; ++round)
    {
        auto start = Clock::now();
        if (Run(ours) != 0)
        {
            std::fprintf(stderr, "vornal-convert failed\n");
            return 1;
        }
        oursTimes.push_back(Seconds(Clock::now() - start));

        start = Clock::now();
        for (const std::string& source : sources)
        {
            const std::string stem = (dir / "tools" / fs::path(source).stem()).string();
            if (Run({FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y", "-i", source, stem + ".wav"}) != 0 ||
                Run({LAME_EXECUTABLE, "--quiet", "-b", "128", "-q", "2", "-m", "j", "--nores", stem + ".wav",
                     stem + ".mp3"}) != 0)
            {
                std::fprintf(stderr, "ffmpeg or lame failed on %s\n", source.c_str());
                return 1;
            }
        }
        toolsTimes.push_back(Seconds(Clock::now() - start));
        std::printf("round %d: vornal-convert %.2f s, ffmpeg + lame %.2f s\n", round + 1, oursTimes.back(),
                    toolsTimes.back());
    }

    const double oursMedian = Median(oursTimes), toolsMedian = Median(toolsTimes);
    std::printf("five 3-minute WMA files to MP3 at 128 kbit/s, median of %d rounds:\n", rounds);
    std::printf("  vornal-convert   %.2f s\n  ffmpeg + lame    %.2f s\n", oursMedian, toolsMedian);
    std::printf("ratio (vornal-convert / ffmpeg + lame): %.3f (goal: at most 1.10)\n", oursMedian / toolsMedian);
    fs::remove_all(dir);
    return 0;
}
