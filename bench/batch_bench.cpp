// Batches of many files, short and long, against the command-line tools:
//
//   batch_bench [ROUNDS]
//
// vornal-convert (default settings: each MP3 checked, no tags) converts into
// a fresh folder; the reference is `ffmpeg -i x.wma x.wav` then
// `lame -b 128 -q 2 -m j --nores x.wav x.mp3` for each file, as many files at
// a time as there are online cores (`xargs -P`).
//
// 1. Twelve 14-second stereo WMA files (goal: ratio at most 0.90).
// 2. Two hundred 3-second files (goal: at most 0.90).
// 3. Five 3-minute files (goal: at most 0.85).
// 4. One 3-minute file against the two commands in sequence (goal: at most
//    0.52).
// 5. A one-hour 48 kHz stereo file: vornal-convert's seconds per second of
//    audio within 10 % of a 3-minute 48 kHz file's (the hour's first three
//    minutes), and its memory apart from the mapped temporary WAV under
//    100 MB: the peak, over samples every 20 ms of /proc/PID/smaps, of its
//    resident set less the resident pages of the WAV's mapping. The samples
//    cost a core time of its own, so they are taken in a second run of the
//    hour, not the timed one.
//
// Each ratio is of medians over ROUNDS rounds (default 3), the two sides
// alternating within each round; the hour is timed once. Beside each time, the
// processor time both sides took (user and system, of all their processes):
// on a machine busy with other work, the time ratio drifts towards the
// processor-time ratio, since the kernel shares the cores out between
// sessions, not threads. Each round also measures how much of its cores
// the machine gives at that moment (see Capacity).

#include "bench/BenchSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace
{
using namespace bench;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "batch_bench: %s\n", what.c_str());
    std::exit(1);
}

// User and system seconds of all children waited for so far.
double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// count copies of one WMA file of the given length, in folder.
std::vector<std::string> Copies(const fs::path& folder, int count, int seconds)
{
    std::vector<std::string> files;
    if (!MakeCopies(folder, "song", count, seconds, files))
        Fail("cannot make the " + std::to_string(seconds) + "-second files");
    return files;
}

// Resident kilobytes of a process: all of it, and of the mappings of files
// whose name ends ".wav" (the temporary WAV). False once it has gone.
bool ReadResident(pid_t pid, long& totalKb, long& wavKb)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    if (!in)
        return false;
    totalKb = wavKb = 0;
    bool inWav = false;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("Rss:", 0) == 0)
        {
            const long kb = std::atol(line.c_str() + 4);
            totalKb += kb;
            if (inWav)
                wavKb += kb;
        }
        else if (const auto first = line.substr(0, line.find(' '));
                 first.find('-') != std::string::npos && first.back() != ':')
        {
            // A mapping's header: "start-end perms offset dev inode [path]".
            inWav = line.find(".wav") != std::string::npos;
        }
    }
    return true;
}

struct MemoryRun
{
    double seconds = 0;
    long peakApartFromWavKb = 0; // sampled
    long peakWavKb = 0;          // sampled
    long maxRssKb = 0;           // wait4
};

// Runs vornal-convert, sampling its memory until it exits.
MemoryRun RunSampled(const std::vector<std::string>& args, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    MemoryRun run;
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, true);
    if (pid < 0)
        Fail("cannot start vornal-convert");
    int status = 0;
    rusage usage{};
    for (;;)
    {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0)
            Fail("lost vornal-convert");
        long total = 0, wav = 0;
        if (ReadResident(pid, total, wav))
        {
            run.peakApartFromWavKb = std::max(run.peakApartFromWavKb, total - wav);
            run.peakWavKb = std::max(run.peakWavKb, wav);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.seconds = Seconds(Clock::now() - start);
    run.maxRssKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("vornal-convert failed on the hour");
    return run;
}

// How many cores' worth of work the machine gives at the moment: `cores`
// copies of the reference encoder side by side against one alone, on one
// short WAV file. Near `cores` on a quiet machine; far less while other work
// (another session, a hyperthread that shares its core) takes the processors,
// and then no ratio against a one-thread reference shows the program.
double Capacity(const fs::path& wav, const fs::path& folder, long cores)
{
    fs::create_directories(folder);
    const std::string lame = std::string(LAME_EXECUTABLE) + " --quiet -b 128 -q 2 -m j --nores " + wav.string() + " ";
    auto start = Clock::now();
    if (!RunShell(lame + (folder / "alone.mp3").string()))
        Fail("lame failed");
    const double alone = Seconds(Clock::now() - start);
    std::string sideBySide;
    for (long i = 0; i < cores; ++i)
        sideBySide += lame + (folder / ("side" + std::to_string(i) + ".mp3")).string() + " & ";
    sideBySide += "wait";
    start = Clock::now();
    if (!RunShell(sideBySide))
        Fail("lame failed");
    return static_cast<double>(cores) * alone / Seconds(Clock::now() - start);
}

const char* Verdict(bool pass)
{
    return pass ? "PASS" : "FAIL";
}
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const fs::path dir = fs::temp_directory_path() / ("kestrune-batch-bench." + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path ours = dir / "ours", tools = dir / "tools";

    struct Case
    {
        const char* name;
        std::vector<std::string> sources;
        double goal;
        bool inSequence = false; // the reference runs one file, its two commands in sequence
        std::vector<double> oursTimes = {}, toolsTimes = {}, oursCpu = {}, toolsCpu = {};
    };
    std::vector<Case> cases;
    cases.push_back({"twelve 14-second files", Copies(dir / "s14", 12, 14), 0.90});
    cases.push_back({"two hundred 3-second files", Copies(dir / "s3", 200, 3), 0.90});
    std::vector<std::string> long3;
    fs::create_directories(dir / "s180");
    if (!MakeSongs(dir / "s180", 5, 180, long3))
        Fail("cannot make the 3-minute files");
    cases.push_back({"five 3-minute files", long3, 0.85});
    cases.push_back({"one 3-minute file", {long3[0]}, 0.52, true});

    // The hour: twenty times a 3-minute 48 kHz file, without re-encoding.
    fs::create_directories(dir / "s48");
    const fs::path part = dir / "s48" / "part.wma", hour = dir / "s48" / "hour.wma";
    if (!MakeWma(part, 180, 0, 48000) || Run({FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y", "-stream_loop",
                                              "19", "-i", part.string(), "-c", "copy", hour.string()}) != 0)
        Fail("cannot make the one-hour file");

    const fs::path capacityWav = dir / "capacity" / "thirty.wav";
    fs::create_directories(capacityWav.parent_path());
    if (Run({FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y", "-t", "30", "-i", long3[0],
             capacityWav.string()}) != 0)
        Fail("cannot make the WAV file that measures the cores");

    std::printf("%ld online cores, %d rounds, load average at the start %s\n", cores, rounds, LoadAverage().c_str());
    std::vector<double> partTimes, partCpu, capacities;
    for (int round = 0; round < rounds; ++round)
    {
        const bool oursFirst = round % 2 == 0;
        std::printf("round %d:", round + 1);
        for (Case& c : cases)
        {
            const auto args = ConverterArgs(argv[0], ours, c.sources);
            const std::string reference =
                c.inSequence ? ToolsLine(tools, c.sources[0]) : ToolsXargsLine(tools, c.sources, cores);
            TimeBothSides(
                oursFirst,
                [&] {
                    const double cpu = ChildCpuSeconds();
                    if (RunInFreshFolder(args, ours) != 0)
                        Fail(std::string("vornal-convert failed on ") + c.name);
                    c.oursCpu.push_back(ChildCpuSeconds() - cpu);
                },
                [&] {
                    fs::remove_all(tools);
                    fs::create_directories(tools);
                    const double cpu = ChildCpuSeconds();
                    if (!RunShell(reference))
                        Fail(std::string("ffmpeg or lame failed on ") + c.name);
                    c.toolsCpu.push_back(ChildCpuSeconds() - cpu);
                },
                c.oursTimes, c.toolsTimes);
            std::printf(" %.2f/%.2f s", c.oursTimes.back(), c.toolsTimes.back());
        }
        const auto start = Clock::now();
        const double cpu = ChildCpuSeconds();
        if (RunInFreshFolder(ConverterArgs(argv[0], ours, {part.string()}), ours) != 0)
            Fail("vornal-convert failed on the 3-minute 48 kHz file");
        partTimes.push_back(Seconds(Clock::now() - start));
        partCpu.push_back(ChildCpuSeconds() - cpu);
        capacities.push_back(Capacity(capacityWav, dir / "capacity" / "out", cores));
        std::printf("; 3 min at 48 kHz %.2f s; the cores gave %.2f of %ld\n", partTimes.back(), capacities.back(),
                    cores);
    }
    // The hour is timed on its own: reading the smaps of a process with
    // hundreds of mappings takes a core about 12 ms, so sampling every 20 ms
    // would take a third of a core from the run it times. Its memory is
    // sampled in a second run.
    const double hourCpuBefore = ChildCpuSeconds();
    const auto hourStart = Clock::now();
    if (RunInFreshFolder(ConverterArgs(argv[0], ours, {hour.string()}), ours) != 0)
        Fail("vornal-convert failed on the hour");
    const double hourSeconds = Seconds(Clock::now() - hourStart);
    const double hourCpu = ChildCpuSeconds() - hourCpuBefore;
    const MemoryRun hourRun = RunSampled(ConverterArgs(argv[0], ours, {hour.string()}), ours);
    const std::string loadAtEnd = LoadAverage();

    std::printf("\n%ld online cores; load average at the end %s; reference: ffmpeg then lame, %ld files at a time\n",
                cores, loadAtEnd.c_str(), cores);
    std::printf("the cores gave %.2f of %ld (median over the rounds: lame %ld times side by side against once alone)\n",
                Median(capacities), cores, cores);
    int number = 0;
    for (const Case& c : cases)
    {
        const double ratio = Median(c.oursTimes) / Median(c.toolsTimes);
        std::printf("%d. %s: vornal-convert %.2f s, %s %.2f s: ratio %.3f (goal <= %.2f) %s\n", ++number, c.name,
                    Median(c.oursTimes), c.inSequence ? "ffmpeg then lame" : "ffmpeg + lame", Median(c.toolsTimes),
                    ratio, c.goal, Verdict(ratio <= c.goal));
        std::printf("   processor time %.2f s against %.2f s: ratio %.3f\n", Median(c.oursCpu), Median(c.toolsCpu),
                    Median(c.oursCpu) / Median(c.toolsCpu));
    }
    const double partRate = Median(partTimes) / 180.0, hourRate = hourSeconds / 3600.0;
    const double memoryMb = hourRun.peakApartFromWavKb / 1024.0;
    std::printf(
        "5. one hour at 48 kHz: %.1f s, %.4f s per audio second against %.4f for its first 3 minutes: "
        "%+.1f %% (goal within 10 %%) %s\n",
        hourSeconds, hourRate, partRate, (hourRate / partRate - 1) * 100, Verdict(hourRate <= partRate * 1.10));
    std::printf("   processor time per audio second %.4f s against %.4f: %+.1f %%\n", hourCpu / 3600.0,
                Median(partCpu) / 180.0, (hourCpu / 3600.0 / (Median(partCpu) / 180.0) - 1) * 100);
    std::printf(
        "   peak resident apart from the WAV's mapping %.1f MB (goal under 100 MB) %s; the mapping's peak "
        "%.1f MB; max RSS (wait4) %.1f MB; the sampled run took %.1f s\n",
        memoryMb, Verdict(memoryMb < 100.0), hourRun.peakWavKb / 1024.0, hourRun.maxRssKb / 1024.0, hourRun.seconds);
    fs::remove_all(dir);
    return 0;
}
