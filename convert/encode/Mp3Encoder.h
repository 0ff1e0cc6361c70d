#pragma once

// The encoder's entry point: one PCM block into one MP3 file, on one thread
// or shared out over all cores (OneThreadEncode.cpp, SegmentedEncode.cpp),
// through the library that EncoderLibrary.h loads.

#include "convert/encode/EncoderLibrary.h"
#include "convert/encode/Mp3OutputFile.h"
#include "convert/encode/ProgressView.h"
#include "platform/failure/Failure.h"
#include "platform/lame_enc/lame_enc.h"
#include "res/Gettext.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SegmentPlan;

// What one encode needs, given to the encoder in one piece and checked there.
struct Mp3EncoderParams
{
    std::uint32_t m_dwSampleRate = 0; // of the PCM
    std::uint32_t m_dwBitrate = 0;    // kbit/s, as the settings hold it
    std::int32_t m_nChannels = 0;     // of the PCM; 2 is joint stereo, anything else mono
    // Threads that share one file's encode: 0 (or less) one per online core,
    // 1 the one-thread encode. The output is the same whatever the count.
    int m_nThreads = 0;
    IProgressView* m_pProgressDlg = nullptr; // null: nothing is shown
    std::atomic<bool>* m_pbCancel = nullptr; // null: never cancelled
    // The encoder library; empty: liblame_enc.so from the program's own
    // library folder. A relative path is taken from the current folder,
    // never searched for.
    std::filesystem::path m_libraryPath;
    // Frames each thread encodes at a time, and frames encoded and thrown
    // away before each of them so that the encoder's state has settled;
    // 0: the encoder's own choice. Rounded up to what the stream allows.
    std::uint32_t m_nSegmentFrames = 0;
    std::uint32_t m_nWarmupFrames = 0;
};

// How an encode was shared out, for whoever wants to know (tests, benchmarks).
struct Mp3EncodeStats
{
    unsigned m_nThreads = 1;   // that encoded segments
    unsigned m_nSegments = 1;  // 1: the one-thread encode
    unsigned m_nRetries = 0;   // segments encoded again with a longer warm-up
    unsigned m_nFallbacks = 0; // segments encoded again from the file's start
};

// Turns one block of 16-bit PCM into an MP3 file through the encoder library
// liblame_enc.so, which it loads at run time, and shows how far it has got in
// a progress view.
//
// One encoder makes one file: construct it on the output path with its
// parameters, call Encode once, destroy it. Encode runs on the caller's
// thread (the encode worker), which is also the only thread that calls the
// progress view; a long file is encoded in segments on a pool of threads
// that Encode starts and joins before it returns, so that the output is byte
// for byte the one-thread encode's.
class CMp3Encoder
{
public:
    // Loads the library (a library that cannot be loaded makes Encode fail;
    // the constructor never does).
    explicit CMp3Encoder(std::filesystem::path outputPath, Mp3EncoderParams params = {});
    ~CMp3Encoder();

    CMp3Encoder(const CMp3Encoder&) = delete;
    CMp3Encoder& operator=(const CMp3Encoder&) = delete;

    // Encodes byteCount bytes of interleaved 16-bit little-endian PCM from
    // pcmData into the output file, created or truncated (a link at the path
    // is not followed), and flushes it to the system (the commit puts it on
    // disk). Returns true when the block was encoded to its end or the cancel
    // flag stopped it (a cancelled file is incomplete: the caller throws it
    // away); false, with LastFailure(), when the output cannot be created or
    // written, or the library cannot be bound, refuses the audio or fails at
    // any step. A file that was started is left as far as it got; nothing is
    // deleted.
    bool Encode(const void* pcmData, std::size_t byteCount);
    // Why Encode returned false (CannotWriteOutput, ...); nothing after a
    // successful encode.
    std::optional<failure::Reason> LastFailure() const { return m_lastFailure; }
    const Mp3EncodeStats& Stats() const { return m_stats; }

    // The text shown in the progress view, with %d for the percentage.
    // TRANSLATORS: the progress window while a file is encoded; %d is the
    // percentage done.
    static constexpr const char* kProgressFormat = N_("Encode MP3 file %d%% completed, please wait ...");
    static std::string ProgressText(int percent);

private:
    class CStream;
    struct SegmentOutput;
    struct SegmentShared;

    BE_CONFIG MakeConfig() const;
    bool EncodeOneThread(const std::uint8_t* pcm, std::size_t byteCount);
    // The segments of a byteCount-byte encode; nothing for the one-thread
    // encode.
    std::optional<SegmentPlan> SegmentsFor(std::size_t byteCount) const;
    bool EncodeSegments(const SegmentPlan& plan, const std::int16_t* pcm, std::size_t byteCount);
    // Runs on any thread of the encode: reads only what Encode set up before
    // it started them.
    SegmentOutput EncodeSegment(const SegmentPlan& plan, std::size_t index, std::uint64_t warmup,
                                const std::int16_t* pcm, SegmentShared& shared) const;
    // EncodeSegment, whose exceptions become the segment's failure.
    SegmentOutput GuardedSegment(const SegmentPlan& plan, std::size_t index, std::uint64_t warmup,
                                 const std::int16_t* pcm, SegmentShared& shared) const;
    bool Cancelled() const { return m_params.m_pbCancel && m_params.m_pbCancel->load(); }
    bool Fail(failure::Reason reason);
    // The library writes the Info tag through the output's path: a folder
    // deleted during the encode fails there first, and says so.
    failure::Reason InfoTagFailure() const;

    // The steps of the one-thread encode, in the order Encode calls them.
    bool InitEncoder();
    // Gathers n bytes and encodes every whole chunk they complete. Returns the
    // MP3 bytes written, or -1 before InitEncoder, when the library refused a
    // chunk or the output could not be written.
    std::int64_t EncodePcm(const std::uint8_t* data, std::size_t n);
    bool CloseEncoder();

    // Encodes the first nSamples samples of m_pcmBuffer and empties it.
    std::int64_t EncodeBuffered(std::uint32_t nSamples);
    bool WriteOutput(const std::uint8_t* data, std::uint32_t n);
    // Shows the progress view, if any, over the whole of byteCount at 0.
    void ShowProgress(std::size_t byteCount);
    void Report(std::uint64_t done, std::size_t byteCount);
    void ReportPercent(int percent, std::size_t byteCount);

    Mp3EncoderParams m_params;
    CMp3OutputFile m_file;
    bool m_bNotInitialized = true;
    bool m_bFailed = false;
    CEncoderLibrary m_hLameDll;
    const EncoderEntryPoints& m_lame = m_hLameDll.Entries(); // what Encode bound
    BE_CONFIG m_beConfig{};
    std::uint32_t m_dwSamples = 0;
    std::uint32_t m_dwMP3Buffer = 0;
    HBE_STREAM m_hbeStream = 0;
    std::vector<std::int16_t> m_pcmBuffer;
    std::size_t m_nPcmBytes = 0;
    std::vector<std::uint8_t> m_mp3Buffer;
    std::size_t m_nChunkBytes = 0;
    std::filesystem::path m_szOutputPath;
    int m_nReportedPercent = -1;
    std::optional<failure::Reason> m_lastFailure;
    Mp3EncodeStats m_stats;
};
