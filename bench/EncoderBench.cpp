// CMp3Encoder against the lame command-line encoder at the same settings, on
// a three-minute stereo 44.1 kHz WAV file: prints the ratio of wall times
// (ours / lame, median of alternating runs). Lower is better; 1.05 is the goal.

#include "bench/BenchSupport.h"
#include "convert/encode/Mp3Encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kSeconds = 180;
// Odd, so that Median, which takes values[size / 2], finds a true middle: the third of five sorted
// times.
constexpr int kRuns = 5;
// The bytes WriteWav puts before the samples: 12 for RIFF and WAVE, 24 for the format chunk, 8 for
// the data chunk's header. RunOurs skips this many, so the two must change together.
constexpr std::size_t kHeader = 44;

// Low byte first, as a WAV header needs: 44100 (0xAC44) goes out as 44 AC 00 00.
void Put32(std::ofstream& out, std::uint32_t v)
{
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

void Put16(std::ofstream& out, std::uint16_t v)
{
    char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

// Something with the spread of music: a few moving tones and some noise.
void WriteWav(const std::filesystem::path& path)
{
    const std::uint32_t frames = kRate * kSeconds;
    std::vector<std::int16_t> pcm(std::size_t{frames} * 2);
    // A fixed seed, so that runs of the benchmark encode the same noise.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // The base tone climbs a semitone every half second and falls back to 220 Hz after twelve
        // steps, six seconds. At t = 1.6, t * 2 is 3.2, so step 3 gives 220 * 2^(3/12), about
        // 261.6 Hz.
        const double base = 220.0 * std::pow(2.0, std::floor(std::fmod(t * 2.0, 12.0)) / 12.0);
        double l = 5000 * std::sin(2 * M_PI * base * t) + 2500 * std::sin(2 * M_PI * base * 3.01 * t) +
                   1200 * std::sin(2 * M_PI * 6000 * t * (1 + 0.1 * std::sin(t))) + noise(random);
        double r =
            4000 * std::sin(2 * M_PI * base * 1.5 * t) + 2000 * std::sin(2 * M_PI * base * 5.02 * t) + noise(random);
        // The left tones add up to 8700 at most, so the clamp only matters for extreme noise or
        // larger amplitudes; casting a double outside the 16-bit range would be undefined.
        pcm[2 * i] = static_cast<std::int16_t>(std::clamp(l, -32000.0, 32000.0));
        pcm[2 * i + 1] = static_cast<std::int16_t>(std::clamp(r, -32000.0, 32000.0));
    }
    std::ofstream out(path, std::ios::binary);
    // Two channels of two bytes each: 7,938,000 frames make 31,752,000 bytes.
    const std::uint32_t bytes = frames * 4;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + bytes - 8.
    Put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, two channels, the rate, bytes per second, bytes per
    // frame, bits per sample.
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 2);
    Put32(out, kRate);
    Put32(out, kRate * 4);
    Put16(out, 4);
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(bytes));
}

// Takes a starting point and reads the clock itself, unlike bench::Seconds, which takes a
// duration.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double RunLame(const std::filesystem::path& wav, const std::filesystem::path& mp3)
{
    std::vector<std::string> args = {"lame", "--quiet", "-b",      "128",        "-q",        "2",
                                     "-m",   "j",       "--nores", wav.string(), mp3.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the program has
    // been spawned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches PATH for lame, so the encoder measured is the one found there, not LAME_EXECUTABLE.
    if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0)
    {
        std::fprintf(stderr, "cannot start lame\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Read after the wait, so the time covers lame's start-up, its file reading and writing, and
    // its exit.
    const double s = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "lame failed\n");
        std::exit(1);
    }
    return s;
}

// As the program does it: the WAV file mapped, its PCM handed over in one call.
double RunOurs(const std::filesystem::path& wav, const std::filesystem::path& mp3)
{
    const auto start = std::chrono::steady_clock::now();
    int fd = open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {
    };
    fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, which is no longer needed.
    close(fd);
    if (map == MAP_FAILED)
    {
        std::fprintf(stderr, "cannot map %s\n", wav.c_str());
        std::exit(1);
    }
    bench::NoView view;
    // Stays false throughout, so the encode is never asked to stop.
    std::atomic<bool> cancel{false};
    // Set in the block below, whose end destroys the encoder before the file is unmapped and the
    // clock is read; its destructor's work therefore counts in the time.
    bool ok = false;
    {
        // One thread, as lame has: this compares the encoders, not the cores.
        Mp3EncoderParams params;
        params.m_dwSampleRate = kRate;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        params.m_nThreads = 1;
        params.m_pProgressDlg = &view;
        params.m_pbCancel = &cancel;
        CMp3Encoder encoder(mp3, params);
        // The encoder gets bare samples, without the WAV header.
        ok = encoder.Encode(static_cast<const std::uint8_t*>(map) + kHeader, size - kHeader);
    }
    munmap(map, size);
    const double s = Seconds(start);
    if (!ok)
    {
        std::fprintf(stderr, "CMp3Encoder failed\n");
        std::exit(1);
    }
    return s;
}

// Compares the bytes of both files from the second frame on. Files of different sizes, or too
// short for a frame header, count as different.
bool SameAfterFirstFrame(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto x = bench::ReadAll(a), y = bench::ReadAll(b);
    if (x.size() != y.size() || x.size() < 4)
        return false;
    // 128 kbit/s at 44.1 kHz: 417 bytes, one more with the padding bit.
    const std::size_t first = 417 + ((static_cast<unsigned char>(x[2]) >> 1) & 1);
    return std::equal(x.begin() + static_cast<std::ptrdiff_t>(first), x.end(),
                      y.begin() + static_cast<std::ptrdiff_t>(first));
}
}

int main()
{
    // Line buffering shows each run's result as it ends, even when the output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps benchmarks running at the same time out of each other's folders.
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("kestrune-bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "input.wav";
    WriteWav(wav);

    std::vector<double> lame, ours;
    for (int i = 0; i < kRuns; ++i)
    {
        // Alternate which goes first so neither always gets the warmer machine.
        if (i % 2 == 0)
        {
            lame.push_back(RunLame(wav, dir / "lame.mp3"));
            ours.push_back(RunOurs(wav, dir / "ours.mp3"));
        }
        else
        {
            ours.push_back(RunOurs(wav, dir / "ours.mp3"));
            lame.push_back(RunLame(wav, dir / "lame.mp3"));
        }
        std::printf("run %d: lame %.3f s, CMp3Encoder %.3f s\n", i + 1, lame.back(), ours.back());
    }
    // Sizes and frames come from the files left by the last run, and must be read before the
    // folder is removed.
    const auto lameSize = std::filesystem::file_size(dir / "lame.mp3");
    const auto oursSize = std::filesystem::file_size(dir / "ours.mp3");
    // The same settings give the same frames; only the Info tags in the first
    // frame differ (encoder version strings, the tag's own checksum).
    const bool sameFrames = SameAfterFirstFrame(dir / "lame.mp3", dir / "ours.mp3");
    std::filesystem::remove_all(dir);

    // Medians of 2.10 s for ours and 2.00 s for lame give 1.05, which just meets the goal.
    const double ratio = bench::Median(ours) / bench::Median(lame);
    std::printf("encoder: %d s stereo 44.1 kHz at 128 kbit/s, -q 2, joint stereo, no bit reservoir\n", kSeconds);
    std::printf("  lame        median %.3f s  best %.3f s  (%ju bytes)\n", bench::Median(lame),
                *std::min_element(lame.begin(), lame.end()), static_cast<std::uintmax_t>(lameSize));
    std::printf("  CMp3Encoder median %.3f s  best %.3f s  (%ju bytes)\n", bench::Median(ours),
                *std::min_element(ours.begin(), ours.end()), static_cast<std::uintmax_t>(oursSize));
    std::printf("  audio frames after the tag identical to lame's: %s\n", sameFrames ? "yes" : "no");
    std::printf("  ratio CMp3Encoder / lame: %.3f (goal <= 1.05)\n", ratio);
    // The ratio and the frame comparison are only reported: a missed goal still exits with 0,
    // while a failed encode has already ended the program with 1.
    return 0;
}
