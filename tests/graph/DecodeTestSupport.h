#pragma once

// Fixtures and helpers shared by the graph and media tests: media files made
// by the ffmpeg command, FFmpeg's own decode as the reference, our WAV files
// read back, and a decode run through the converter's graph operations.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "convert/DecodeGraph.h"

extern char** environ;

namespace testsupport
{
namespace fs = std::filesystem;

// A folder of its own for each test, under the test's TMPDIR.
inline fs::path FreshDir(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs a program without a shell; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// ffmpeg with the given arguments after its quiet, overwrite options.
inline bool Ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-y"});
    return RunProgram(args) == 0;
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<std::int16_t> ToSamples(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return samples;
}

// FFmpeg's own decode of the file's first audio stream as 16-bit PCM, with
// extra output options (such as "-ac", "2").
inline std::vector<std::int16_t> ReferencePcm(const fs::path& source, const std::vector<std::string>& extra = {})
{
    const fs::path raw = source.string() + ".ref.raw";
    std::vector<std::string> args = {"-i", source.string(), "-map", "0:a:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "s16le", "-c:a", "pcm_s16le", raw.string()});
    if (!Ffmpeg(args))
        return {};
    const auto bytes = ReadBytes(raw);
    return ToSamples(bytes.data(), bytes.size());
}

inline std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Our WAV file as the encode stage reads it.
struct Wav
{
    bool valid = false;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t fileSize = 0;
    std::vector<std::int16_t> pcm;
};

inline Wav ReadWav(const fs::path& path)
{
    Wav wav;
    const auto b = ReadBytes(path);
    wav.fileSize = b.size();
    if (b.size() < 48 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0 ||
        std::memcmp(&b[40], "data", 4) != 0)
        return wav;
    wav.valid = true;
    wav.channels = b[22] | (b[23] << 8);
    wav.rate = U32(b, 24);
    wav.riffSize = U32(b, 4);
    wav.dataSize = U32(b, 44);
    wav.pcm = ToSamples(b.data() + 48, b.size() - 48);
    return wav;
}

// Counts the graph's announcements, as the frame's queued events would.
class Announcements
{
public:
    graph::NotifyTarget Target()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    bool WaitFor(int count, int timeoutMs = 20000)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= count; });
    }
    int Count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

struct DecodeResult
{
    graph::HRESULT built = graph::E_FAIL;
    std::int32_t event = 0;
    std::string reason;
};

// Builds, runs and waits for the run's event, as the converter does.
inline DecodeResult Decode(graph::FilterGraph* graph, const fs::path& source, const fs::path& wav)
{
    DecodeResult result;
    result.built = convert::BuildDecodeGraph(wav, graph, source, &result.reason);
    if (graph::Failed(result.built))
        return result;
    Announcements told;
    convert::RunDecodeGraph(graph, told.Target());
    if (!told.WaitFor(1))
        return result;
    convert::ReadGraphEvent(graph, result.event, &result.reason);
    convert::StopGraph(graph);
    return result;
}

// "lavfi" sources for fixtures.
inline std::vector<std::string> Tone(int rate, double seconds, int frequency = 440)
{
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(seconds)};
}
inline std::vector<std::string> Picture(double seconds)
{
    return {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=" + std::to_string(seconds)};
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
}
