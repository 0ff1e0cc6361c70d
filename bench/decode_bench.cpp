// Decoding speed of the graph against the ffmpeg command, measured in the
// same run on the same file:
//
//   decode_bench [ROUNDS]
//
// Makes a 3-minute stereo WMA file, then decodes it to WAV ROUNDS times
// (default 5) each way, alternating, and prints the median times and their
// ratio (graph / ffmpeg). The goal is a ratio of at most 1.2.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "convert/decode/DecodeGraph.h"

namespace
{
using namespace bench;

// One decode the converter's way: build, run, wait for the event.
bool DecodeWithGraph(graph::FilterGraph* g, const fs::path& source, const fs::path& wav)
{
    failure::Reason reason = failure::Reason::CannotDecode;
    if (graph::Failed(convert::BuildDecodeGraph(wav, g, source, &reason)))
    {
        std::fprintf(stderr, "build failed: %s\n", failure::Text(reason));
        return false;
    }
    std::mutex mutex;
    std::condition_variable told;
    bool announced = false;
    convert::RunDecodeGraph(g, [&] {
        std::lock_guard lock(mutex);
        announced = true;
        told.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        told.wait(lock, [&] { return announced; });
    }
    std::int32_t code = 0;
    convert::ReadGraphEvent(g, code, &reason);
    convert::StopGraph(g);
    if (code != graph::EC_COMPLETE)
        std::fprintf(stderr, "decode failed: %s\n", failure::Text(reason));
    return code == graph::EC_COMPLETE;
}

}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/decode-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
    {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path source = dir / "x.wma";
    const std::string ffmpeg = FFMPEG_EXECUTABLE;

    std::printf("making a 3-minute stereo WMA file ...\n");
    if (!MakeWma(source, 180))
    {
        std::fprintf(stderr, "ffmpeg could not make the file\n");
        fs::remove_all(dir);
        return 1;
    }

    graph::RefPtr<graph::FilterGraph> g = graph::FilterGraph::Create();
    std::vector<double> ours;
    std::vector<double> theirs;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i)
    {
        const fs::path wavOurs = dir / ("graph-" + std::to_string(i) + ".wav");
        const fs::path wavTheirs = dir / ("ffmpeg-" + std::to_string(i) + ".wav");
        // Alternate which goes first, so neither always finds the cache warm.
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool graphTurn = (turn == 0) == (i % 2 == 0);
            const auto start = Clock::now();
            if (graphTurn)
                ok = ok && DecodeWithGraph(g.get(), source, wavOurs);
            else
                ok = ok && Run({ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", source.string(),
                                wavTheirs.string()}) == 0;
            (graphTurn ? ours : theirs).push_back(Seconds(Clock::now() - start));
        }
        std::printf("round %d: graph %.3f s, ffmpeg %.3f s\n", i + 1, ours.back(), theirs.back());
        fs::remove(wavOurs);
        fs::remove(wavTheirs);
    }
    g.reset();
    fs::remove_all(dir);
    if (!ok)
        return 1;

    const double ratio = Median(ours) / Median(theirs);
    std::printf("median: graph %.3f s, ffmpeg %.3f s\n", Median(ours), Median(theirs));
    std::printf("ratio graph/ffmpeg: %.2f (goal: at most 1.2, %s)\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
    return 0;
}
