// A stand-in for the encoder library that records every call. Built several
// times, each without one entry point or another (FAKE_WITHOUT_*), and once
// as a library that loses frames (FAKE_SHORT_MP3), which the real one
// cannot be made to do.

#include "support/FakeLameEnc.h"
#include "platform/lame_enc/lame_enc.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
// Each call from the encoder takes this lock, adds a line to one shared log and then answers as
// g_behaviour dictates, so streams on several threads can share these records. MpegFrame and Log
// change the shared state without locking: their callers already hold the mutex, which is not
// recursive, so locking again there would hang.
std::mutex g_lock;
FakeBehaviour DefaultBehaviour()
{
    FakeBehaviour b;
#ifdef FAKE_SHORT_MP3
    b.mpegFrames = true;
    b.silentFrames = true;
    b.dropEveryOtherChunk = true;
#endif
    return b;
}
// Holds until fake_Reset, which replaces it whole, the build's own defaults included.
FakeBehaviour g_behaviour = DefaultBehaviour();
std::string g_log;
unsigned char g_config[sizeof(BE_CONFIG)];
int g_chunks = 0;
std::map<HBE_STREAM, int> g_framesOfStream;
HBE_STREAM g_nextStream = 100;

std::uint32_t MpegFrame(uint8_t* out, HBE_STREAM stream)
{
    // 144 * 128000 / 44100 is 417.96, cut to 417 because the header's padding bit is clear.
    constexpr std::uint32_t kLength = 417;
    // All zero after the header: no side information, silence.
    std::memset(out, g_behaviour.silentFrames ? 0 : 0x55, kLength);
    // Overrides the fill above, silence included. A stream's third frame carries 2 in every byte
    // after the header; the count wraps after 256 frames.
    if (g_behaviour.framesRememberTheirStream)
        std::memset(out + 4, g_framesOfStream[stream]++ & 0xFF, kLength - 4);
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(out, header, sizeof header);
    return kLength;
}

void Log(const std::string& line)
{
    g_log += line;
    g_log += '\n';
}

// The file's size as the tag writer finds it, -1 when there is none.
[[maybe_unused]] long FileSize(const char* path)
{
    struct stat st
    {
    };
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}
}

// C linkage keeps the names unmangled, so dlsym finds them by their plain spelling.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void fake_Reset(const FakeBehaviour* b)
{
    std::lock_guard g(g_lock);
    g_behaviour = *b;
    g_log.clear();
    std::memset(g_config, 0, sizeof g_config);
    g_chunks = 0;
    g_framesOfStream.clear();
    g_nextStream = 100;
}

FAKE_EXPORT const char* fake_Log()
{
    // Points into g_log itself and takes no lock: read it while no encoder call runs, and before
    // the next one changes the log.
    return g_log.c_str();
}

FAKE_EXPORT const unsigned char* fake_Config()
{
    return g_config;
}

FAKE_EXPORT BE_ERR beInitStream(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream)
{
    std::lock_guard g(g_lock);
    // Copied before the result is chosen, so a refused init still leaves its config to inspect.
    std::memcpy(g_config, config, sizeof g_config);
    Log("init");
    if (g_behaviour.initResult != 0)
        return g_behaviour.initResult;
    *samples = g_behaviour.samplesPerChunk;
    *bufferSize = g_behaviour.bufferSize;
    *stream = g_behaviour.framesRememberTheirStream ? g_nextStream++ : 7;
    return BE_ERR_SUCCESSFUL;
}

FAKE_EXPORT BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t nSamples, const int16_t* samples, uint8_t* out,
                                 uint32_t* written)
{
    std::lock_guard g(g_lock);
    // Counts chunks across all streams, refused and throwing ones included.
    const int index = g_chunks++;
    // An empty chunk logs -1 twice instead of reading samples that are not there.
    Log("chunk " + std::to_string(stream) + " " + std::to_string(nSamples) + " first " +
        std::to_string(nSamples ? samples[0] : -1) + " last " + std::to_string(nSamples ? samples[nSamples - 1] : -1));
    // The flag goes up before this chunk's result is settled, so the chunk itself still runs to
    // its end.
    if (g_behaviour.raiseCancel && index == g_behaviour.cancelAfter)
        g_behaviour.raiseCancel->store(true);
    if (index == g_behaviour.failChunk)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // The guard frees the lock as the exception leaves, so later calls still work.
    if (index == g_behaviour.throwChunk)
    {
        if (g_behaviour.throwBadAlloc)
            throw std::bad_alloc();
        throw std::runtime_error("the fake's own error");
    }
    // When dropping, chunks 0 and 2 give a frame, while 1 and 3 succeed with zero bytes.
    if (g_behaviour.mpegFrames)
    {
        *written = g_behaviour.dropEveryOtherChunk && index % 2 == 1 ? 0 : MpegFrame(out, stream);
        return BE_ERR_SUCCESSFUL;
    }
    // Chunk 0 is all 'a', chunk 25 'z', chunk 26 'a' again, so the output shows the order of
    // chunks.
    std::memset(out, 'a' + index % 26, g_behaviour.bytesPerChunk);
    *written = g_behaviour.bytesPerChunk;
    return BE_ERR_SUCCESSFUL;
}

FAKE_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* out, uint32_t* written)
{
    std::lock_guard g(g_lock);
    Log("deinit " + std::to_string(stream));
    if (g_behaviour.deinitResult != 0)
        return g_behaviour.deinitResult;
    // The flush gives its frame even when every other chunk is dropped.
    if (g_behaviour.mpegFrames)
    {
        *written = MpegFrame(out, stream);
        return BE_ERR_SUCCESSFUL;
    }
    // A capital, so the flush never looks like a chunk's letters.
    std::memset(out, 'Z', g_behaviour.bytesOfFlush);
    *written = g_behaviour.bytesOfFlush;
    return BE_ERR_SUCCESSFUL;
}

FAKE_EXPORT BE_ERR beCloseStream(HBE_STREAM stream)
{
    std::lock_guard g(g_lock);
    Log("close " + std::to_string(stream));
    return g_behaviour.closeResult;
}

#ifndef FAKE_WITHOUT_beVersion
FAKE_EXPORT void beVersion(BE_VERSION*)
{
    std::lock_guard g(g_lock);
    Log("version");
}
#endif

#ifndef FAKE_WITHOUT_beWriteVBRHeader
FAKE_EXPORT BE_ERR beWriteVBRHeader(const char*)
{
    std::lock_guard g(g_lock);
    Log("vbrheader");
    return BE_ERR_SUCCESSFUL;
}
#endif

#ifndef FAKE_WITHOUT_beWriteInfoTag
// Records how large the file is when the tag is asked for: everything the
// encoder wrote must be in it by then.
FAKE_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* path)
{
    std::lock_guard g(g_lock);
    // Bytes still in a writer's buffer are not counted, so an early call logs a smaller size.
    const long size = FileSize(path);
    Log("infotag " + std::to_string(stream) + " " + path + " size " + std::to_string(size));
    return g_behaviour.infoTagResult;
}
#endif

#ifdef FAKE_WITH_beWriteStitchedInfoTag
FAKE_EXPORT BE_ERR beWriteStitchedInfoTag(HBE_STREAM stream, const char* path)
{
    std::lock_guard g(g_lock);
    const long size = FileSize(path);
    Log("stitchedtag " + std::to_string(stream) + " size " + std::to_string(size));
    return g_behaviour.stitchedTagResult;
}
#endif
