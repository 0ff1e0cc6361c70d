#pragma once

// Knobs and records of the fake encoder libraries the encoder tests load.
// The test opens the same file with dlopen first, so the encoder shares the
// fake's one instance and the test reads what it recorded.

#include <atomic>
#include <cstdint>

struct FakeBehaviour
{
    std::uint32_t samplesPerChunk = 2304;
    std::uint32_t bufferSize = 8192;
    std::uint32_t bytesPerChunk = 100; // MP3 bytes each accepted chunk gives
    std::uint32_t bytesOfFlush = 50;
    std::uint32_t initResult = 0;
    std::uint32_t closeResult = 0;
    std::uint32_t deinitResult = 0;
    std::uint32_t infoTagResult = 0;
    std::uint32_t stitchedTagResult = 0;
    // Each chunk and the flush give one MPEG-1 frame of 417 bytes (128 kbit/s
    // at 44.1 kHz), all alike, instead of letters: enough for the encoder to
    // share a file out over threads.
    bool mpegFrames = false;
    // With mpegFrames: each stream gets a handle of its own, and each frame
    // carries how many frames its stream made before it, so that a stream
    // started anywhere but at the beginning never gives the same frames.
    bool framesRememberTheirStream = false;
    // With mpegFrames: frames of silence that any MP3 decoder takes, and
    // none for every other chunk, so that the file decodes to about half
    // the audio it was given.
    bool silentFrames = false;
    bool dropEveryOtherChunk = false;
    int failChunk = -1; // 0-based index of a refused chunk
    // 0-based index of a chunk whose encode throws, as a library written in
    // C++ may: std::bad_alloc when throwBadAlloc, else std::runtime_error.
    int throwChunk = -1;
    bool throwBadAlloc = false;
    std::atomic<bool>* raiseCancel = nullptr; // raised after chunk number cancelAfter
    int cancelAfter = -1;
};

// Exported by the fakes: fake_Reset(const FakeBehaviour*), fake_Log() (the
// calls, one line each), fake_Config() (the 331 bytes beInitStream got).
using FakeResetFn = void (*)(const FakeBehaviour*);
using FakeLogFn = const char* (*)();
using FakeConfigFn = const unsigned char* (*)();
