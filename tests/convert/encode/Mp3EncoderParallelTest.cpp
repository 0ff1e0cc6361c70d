// The encode shared out over several threads: whatever the thread count, the
// file is byte for byte the one-thread encode's, Info tag included.

#include "convert/encode/Mp3Encoder.h"
#include "convert/encode/SegmentPlan.h"
#include "support/EncoderFailureText.h"
#include "support/FakeLibrary.h"
#include "support/Media.h"
#include "support/Music.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// Records the percentages shown, and from which thread the view was called.
class PercentView : public IProgressView
{
public:
    void Show() override { Called(); }
    void CenterWindow() override { Called(); }
    void SetRange(std::uint64_t, std::uint64_t) override { Called(); }
    void SetPos(std::uint64_t) override { Called(); }
    void SetText(const std::string& text) override
    {
        Called();
        percents.push_back(std::atoi(text.c_str() + std::strlen("Encode MP3 file ")));
        if (cancel && percents.back() > 0)
            cancel->store(true);
    }
    void Hide() override
    {
        Called();
        hidden = true;
    }

    void Called()
    {
        if (std::this_thread::get_id() != owner)
            otherThread = true;
    }

    std::thread::id owner = std::this_thread::get_id();
    bool otherThread = false;
    bool hidden = false;
    std::vector<int> percents;
    std::atomic<bool>* cancel = nullptr; // raised once something is done
};

struct Source
{
    std::uint32_t rate;
    int channels;
    std::uint32_t kbps;
    std::vector<std::int16_t> pcm;
};

struct Result
{
    bool ok = false;
    std::string error;
    Mp3EncodeStats stats;
    std::vector<std::uint8_t> bytes;
    PercentView view;
};

std::unique_ptr<Result> EncodeWithThreads(const Source& s, int threads, const std::string& name,
                                          std::uint32_t segmentFrames, std::uint32_t warmupFrames = 0,
                                          std::atomic<bool>* cancel = nullptr)
{
    auto r = std::make_unique<Result>();
    r->view.cancel = cancel;
    Mp3EncoderParams params;
    params.m_dwSampleRate = s.rate;
    params.m_dwBitrate = s.kbps;
    params.m_nChannels = s.channels;
    params.m_nThreads = threads;
    params.m_pProgressDlg = &r->view;
    params.m_pbCancel = cancel;
    params.m_nSegmentFrames = segmentFrames;
    params.m_nWarmupFrames = warmupFrames;
    const auto out = testsupport::TempDir() / name;
    CMp3Encoder encoder(out, params);
    r->ok = encoder.Encode(s.pcm.data(), s.pcm.size() * 2);
    r->error = FailureText(encoder);
    r->stats = encoder.Stats();
    r->bytes = testsupport::ReadFile(out);
    return r;
}

std::size_t ThreadsOfThisProcess()
{
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}
}

TEST(Mp3EncoderParallel, SameBytesWhateverTheThreadCount)
{
    struct Case
    {
        const char* what;
        std::uint32_t rate;
        int channels;
        std::uint32_t kbps;
        double frames;           // length in MP3 frames' worth of input
        std::uint32_t segment;   // frames a segment keeps (rounded up to the padding period)
        bool split;              // whether the file is long enough to be shared out
        double silentFrames = 0; // silence before loud music starts
    };
    // 44.1 kHz at these bitrates: the padding pattern repeats every 49 frames.
    const Case cases[] = {
        {"44.1 kHz stereo at 96", 44100, 2, 96, 130, 49, true},
        {"44.1 kHz stereo at 128", 44100, 2, 128, 130, 49, true},
        {"44.1 kHz stereo at 192", 44100, 2, 192, 130, 49, true},
        {"48 kHz stereo at 112", 48000, 2, 112, 120, 40, true},
        {"32 kHz stereo at 128", 32000, 2, 128, 100, 30, true},
        {"22.05 kHz mono at 128", 22050, 1, 128, 130, 49, true},
        {"22.05 kHz mono at 96", 22050, 1, 96, 130, 49, true},
        {"8 kHz mono at 64", 8000, 1, 64, 120, 40, true},
        {"exactly one segment plus one frame", 44100, 2, 128, 50, 49, false},
        {"the shortest file that is split", 44100, 2, 128, 49 + 10, 49, true},
        {"shorter than one segment", 44100, 2, 128, 30, 49, false},
        {"silence, then loud music across a seam", 44100, 2, 128, 160, 49, true, 98},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int outPerIn = c.rate >= 32000 ? 1 : c.rate >= 16000 ? 2 : 4;
        const double perFrame = 1152.0 / outPerIn / c.rate;
        Source s{c.rate, c.channels, c.kbps,
                 testsupport::MakeMusic(static_cast<int>(c.rate), c.channels, c.frames * perFrame,
                                        c.silentFrames * perFrame, c.silentFrames > 0 ? 3.0 : 1.0)};

        const auto one = EncodeWithThreads(s, 1, "one-thread.mp3", c.segment);
        ASSERT_TRUE(one->ok) << one->error;
        EXPECT_EQ(one->stats.m_nSegments, 1u);
        ASSERT_NE(testsupport::FindInFirstFrame(one->bytes, "Info"), std::string::npos);

        // The reference decodes to the source's length: the tag's delay and
        // padding are right.
        const auto reference = testsupport::TempDir() / "one-thread.mp3";
        auto d = testsupport::DecodeMp3(reference, c.channels);
        EXPECT_EQ(d.errors, "");
        EXPECT_EQ(d.pcm.size(), s.pcm.size() * outPerIn);

        for (int threads : {2, 3, 8})
        {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const auto many = EncodeWithThreads(s, threads, "threads.mp3", c.segment);
            ASSERT_TRUE(many->ok) << many->error;
            if (c.split)
            {
                EXPECT_GT(many->stats.m_nSegments, 1u);
                EXPECT_EQ(many->stats.m_nThreads, std::min<unsigned>(threads, many->stats.m_nSegments));
            }
            else
            {
                EXPECT_EQ(many->stats.m_nSegments, 1u);
            }
            EXPECT_EQ(many->stats.m_nFallbacks, 0u);
            ASSERT_EQ(many->bytes.size(), one->bytes.size());
            EXPECT_TRUE(many->bytes == one->bytes) << "the files differ";

            // Progress only goes forward, ends at 100, and only the calling
            // thread drives the view.
            EXPECT_FALSE(many->view.otherThread);
            EXPECT_TRUE(many->view.hidden);
            ASSERT_FALSE(many->view.percents.empty());
            EXPECT_EQ(many->view.percents.front(), 0);
            EXPECT_EQ(many->view.percents.back(), 100);
            EXPECT_TRUE(std::is_sorted(many->view.percents.begin(), many->view.percents.end()));
        }
    }
}

// Left to choose, the planner cuts a file into whole rounds of its threads:
// 30 seconds hold three segments of the shortest length, which two threads
// would encode in two rounds, the second on one thread alone; they get two
// longer segments instead, three threads three. Ten minutes on four threads
// are four segments, not six. A minute fits into one round of two threads,
// with one seam. 14 seconds are shorter than one such segment and its
// overlap, and what the library does not write as MPEG-1 or one thread
// cannot share: no plan, the one-thread encode.
TEST(Mp3EncoderParallel, PlanCutsWholeRoundsOfTheThreads)
{
    struct Case
    {
        const char* what;
        std::uint32_t seconds;
        unsigned threads;
        std::size_t segments; // 0: no plan
        std::uint32_t rate = 44100;
        std::int32_t channels = 2;
        std::uint32_t kbps = 128;
        std::uint32_t segmentFrames = 0;
    };
    const Case cases[] = {
        {"30 s on 2 threads", 30, 2, 2},
        {"30 s on 3 threads", 30, 3, 3},
        {"30 s on 8 threads", 30, 8, 3},
        {"60 s on 2 threads", 60, 2, 2},
        {"600 s on 4 threads", 600, 4, 4},
        {"15 s on 2 threads", 15, 2, 2},
        {"14 s on 2 threads", 14, 2, 0},
        {"30 s on 1 thread", 30, 1, 0},
        {"48 kHz mono", 60, 2, 2, 48000, 1, 96},
        {"8 kHz, carried at 32 kHz", 120, 2, 2, 8000, 1, 64},
        {"a rate MPEG-1 cannot carry", 60, 2, 0, 37800},
        {"three channels", 60, 2, 0, 44100, 3},
        {"no bitrate", 60, 2, 0, 44100, 2, 0},
        {"segments of a given length", 30, 2, 24, 44100, 2, 128, 49},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SegmentRequest request;
        request.sampleRate = c.rate;
        request.channels = c.channels;
        request.bitrateKbps = c.kbps;
        request.threads = c.threads;
        request.byteCount = std::size_t{c.seconds} * c.rate * static_cast<std::size_t>(c.channels) * 2;
        request.segmentFrames = c.segmentFrames;
        const std::optional<SegmentPlan> plan = PlanSegments(request);
        if (c.segments == 0)
        {
            EXPECT_FALSE(plan.has_value());
            continue;
        }
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->segments, c.segments);
        EXPECT_EQ(plan->threads, std::min<std::size_t>(c.threads, c.segments));

        // Every segment starts where the padding pattern starts over, the
        // last takes the rest, and each but the last has the input past its
        // end that the seam check needs.
        const std::uint64_t outRate = c.rate < 16000 ? c.rate * 4 : c.rate < 32000 ? c.rate * 2 : c.rate;
        const std::uint64_t frames = plan->inputFrames / plan->inputPerFrame;
        EXPECT_EQ(plan->inputPerFrame * outRate, 1152u * c.rate);
        EXPECT_EQ(plan->segmentFrames * 144000 * c.kbps % outRate, 0u) << "a segment ends mid-pattern";
        EXPECT_EQ(plan->warmupFrames * 144000 * c.kbps % outRate, 0u) << "a warm-up starts mid-pattern";
        EXPECT_GE(plan->warmupFrames, 32u);
        const std::uint64_t lastStart = (plan->segments - 1) * plan->segmentFrames;
        EXPECT_LE(lastStart + kSeamOverlapFrames + kSeamLookaheadFrames, frames);
        EXPECT_LT(frames - lastStart, 2 * plan->segmentFrames + kSeamOverlapFrames + kSeamLookaheadFrames);
        EXPECT_EQ(plan->work,
                  frames + (plan->segments - 1) * (plan->warmupFrames + kSeamOverlapFrames + kSeamLookaheadFrames));
        if (c.segmentFrames == 0 && plan->segments > c.threads)
        {
            EXPECT_EQ(plan->segments % c.threads, 0u) << "a round is left half empty";
        }
    }
}

// The encoder follows its planner, and a file cut where it chose is byte for
// byte the one-thread encode.
TEST(Mp3EncoderParallel, ChosenSegmentsMakeTheSameFile)
{
    Source s{44100, 2, 128, testsupport::MakeMusic(44100, 2, 15)};
    SegmentRequest request;
    request.sampleRate = s.rate;
    request.channels = s.channels;
    request.bitrateKbps = s.kbps;
    request.threads = 2;
    request.byteCount = s.pcm.size() * 2;
    const std::optional<SegmentPlan> plan = PlanSegments(request);
    ASSERT_TRUE(plan.has_value());

    const auto one = EncodeWithThreads(s, 1, "chosen-one.mp3", 0);
    ASSERT_TRUE(one->ok) << one->error;
    const auto many = EncodeWithThreads(s, 2, "chosen-many.mp3", 0);
    ASSERT_TRUE(many->ok) << many->error;
    EXPECT_EQ(many->stats.m_nSegments, plan->segments);
    EXPECT_TRUE(many->bytes == one->bytes) << "the files differ";
}

// A warm-up of one frame is too short for the encoder to settle: the seam
// check sees the frames differ, the segment is encoded again with a longer
// warm-up, and the file comes out the same.
TEST(Mp3EncoderParallel, SeamThatDiffersIsEncodedAgain)
{
    Source s{48000, 2, 112, testsupport::MakeMusic(48000, 2, 120 * 1152.0 / 48000)};
    const auto one = EncodeWithThreads(s, 1, "seam-one.mp3", 40);
    ASSERT_TRUE(one->ok);
    const auto retried = EncodeWithThreads(s, 2, "seam-retried.mp3", 40, 1);
    ASSERT_TRUE(retried->ok) << retried->error;
    EXPECT_GT(retried->stats.m_nSegments, 1u);
    EXPECT_GT(retried->stats.m_nRetries, 0u);
    EXPECT_TRUE(retried->bytes == one->bytes);
}

// Cancel while segments are encoded on several threads: every thread is gone
// when Encode returns, and the file is not a finished MP3.
TEST(Mp3EncoderParallel, CancelStopsEveryThread)
{
    Source s{44100, 2, 128, testsupport::MakeMusic(44100, 2, 12.0)};
    const auto whole = EncodeWithThreads(s, 1, "cancel-whole.mp3", 49);
    ASSERT_TRUE(whole->ok);

    const std::size_t threadsBefore = ThreadsOfThisProcess();
    std::atomic<bool> cancel{false};
    const auto r = EncodeWithThreads(s, 3, "cancelled.mp3", 49, 0, &cancel);
    EXPECT_TRUE(cancel.load());
    EXPECT_TRUE(r->ok) << "a cancel is no failure";
    EXPECT_EQ(r->error, "");
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    EXPECT_LT(r->bytes.size(), whole->bytes.size());
    EXPECT_EQ(testsupport::FindInFirstFrame(r->bytes, "Info"), std::string::npos) << "no tag on an unfinished file";
    EXPECT_TRUE(r->view.hidden);
    EXPECT_EQ(std::count(r->view.percents.begin(), r->view.percents.end(), 100), 0);
}

// Every error of the library while segments are encoded on several threads
// ends the file as a failure with its reason; every stream that was opened
// is closed once, and no thread is left.
TEST(Mp3EncoderParallel, LibraryErrorsFailTheFile)
{
    struct Case
    {
        const char* what;
        void (*set)(FakeBehaviour&);
        const char* error; // null: the encode succeeds
    };
    const Case cases[] = {
        {"nothing fails", [](FakeBehaviour&) {}, nullptr},
        {"a stream cannot be opened", [](FakeBehaviour& b) { b.initResult = BE_ERR_INVALID_FORMAT_PARAMETERS; },
         "encoder cannot take this audio at this bitrate"},
        {"a refused chunk", [](FakeBehaviour& b) { b.failChunk = 60; }, "encoder refused the audio"},
        {"a failed flush", [](FakeBehaviour& b) { b.deinitResult = BE_ERR_BUFFER_TOO_SMALL; },
         "encoder could not finish the file"},
        {"a failed close", [](FakeBehaviour& b) { b.closeResult = BE_ERR_INVALID_HANDLE; },
         "encoder could not close its stream"},
        {"a failed Info tag", [](FakeBehaviour& b) { b.stitchedTagResult = BE_ERR_INVALID_FORMAT; },
         "cannot write the Info tag"},
        {"a chunk that throws for want of memory",
         [](FakeBehaviour& b) {
             b.throwChunk = 60;
             b.throwBadAlloc = true;
         },
         "out of memory"},
        {"a chunk that throws anything else", [](FakeBehaviour& b) { b.throwChunk = 60; }, "unexpected error"},
    };
    // 120 frames of 44.1 kHz stereo: three segments of 49 frames.
    std::vector<std::int16_t> pcm(120 * 1152 * 2, 100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeBehaviour b;
        b.mpegFrames = true;
        c.set(b);
        Fake fake("stitched", b);

        const std::size_t threadsBefore = ThreadsOfThisProcess();
        PercentView view;
        Mp3EncoderParams params;
        params.m_dwSampleRate = 44100;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        params.m_nThreads = 3;
        params.m_pProgressDlg = &view;
        params.m_libraryPath = fake.path;
        params.m_nSegmentFrames = 49;
        const auto out = testsupport::TempDir() / "fake-parallel.mp3";
        CMp3Encoder encoder(out, params);
        const bool ok = encoder.Encode(pcm.data(), pcm.size() * 2);
        EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
        EXPECT_EQ(encoder.Stats().m_nSegments, 3u);
        EXPECT_TRUE(view.hidden);
        EXPECT_FALSE(view.otherThread);

        const auto log = fake.Log();
        const auto inits = std::count(log.begin(), log.end(), "init");
        const auto closes = std::count(log.begin(), log.end(), "close 7");
        EXPECT_EQ(closes, b.initResult != 0 ? 0 : inits) << "each stream that opened is closed once";
        if (!c.error)
        {
            EXPECT_TRUE(ok) << FailureText(encoder);
            // One frame per chunk of the whole file and the flush's, the
            // first kept for the tag: all written before the tag is asked for.
            const std::size_t frames = 120 + 1;
            EXPECT_EQ(std::filesystem::file_size(out), frames * 417);
            EXPECT_NE(std::find(log.begin(), log.end(), "stitchedtag 7 size " + std::to_string(frames * 417)),
                      log.end());
            EXPECT_EQ(log.back(), "close 7");
            EXPECT_EQ(view.percents.back(), 100);
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(FailureText(encoder), c.error);
            // Only a tag that fails comes after all the music was encoded.
            const bool allEncoded = b.stitchedTagResult != 0;
            EXPECT_EQ(std::count(view.percents.begin(), view.percents.end(), 100), allEncoded ? 1 : 0);
        }
    }
}

// A write that the system refuses (ENOSPC), found only when the buffered frames go to
// the file at the end, fails the file too.
TEST(Mp3EncoderParallel, DeferredWriteErrorFailsTheFile)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FakeBehaviour b;
    b.mpegFrames = true;
    Fake fake("stitched", b);
    std::vector<std::int16_t> pcm(120 * 1152 * 2, 100);
    Mp3EncoderParams params;
    params.m_dwSampleRate = 44100;
    params.m_dwBitrate = 128;
    params.m_nChannels = 2;
    params.m_nThreads = 2;
    params.m_libraryPath = fake.path;
    params.m_nSegmentFrames = 49;
    CMp3Encoder encoder("/dev/full", params);
    EXPECT_FALSE(encoder.Encode(pcm.data(), pcm.size() * 2));
    EXPECT_EQ(FailureText(encoder), "disk full");
    EXPECT_EQ(encoder.Stats().m_nSegments, 3u);
    const auto log = fake.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "init"), std::count(log.begin(), log.end(), "close 7"));
}

// Segments whose frames never agree with the segment before them are encoded
// again with longer warm-ups, and at last from the file's start, which gives
// the one-thread frames by construction.
TEST(Mp3EncoderParallel, SeamThatNeverAgreesFallsBackToTheFilesStart)
{
    FakeBehaviour b;
    b.mpegFrames = true;
    b.framesRememberTheirStream = true;
    Fake fake("stitched", b);
    std::vector<std::int16_t> pcm(300 * 1152 * 2, 100);
    auto encode = [&](int threads, const char* name) {
        Mp3EncoderParams params;
        params.m_dwSampleRate = 44100;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        params.m_nThreads = threads;
        params.m_libraryPath = fake.path;
        params.m_nSegmentFrames = 49;
        const auto out = testsupport::TempDir() / name;
        CMp3Encoder encoder(out, params);
        EXPECT_TRUE(encoder.Encode(pcm.data(), pcm.size() * 2)) << FailureText(encoder);
        return std::make_pair(encoder.Stats(), testsupport::ReadFile(out));
    };
    const auto [oneStats, one] = encode(1, "never-agrees-one.mp3");
    const auto [stats, many] = encode(2, "never-agrees-many.mp3");
    EXPECT_EQ(stats.m_nSegments, 6u);
    // Segment 1 starts the file after its warm-up already; 2 to 5 fall back.
    EXPECT_EQ(stats.m_nFallbacks, 4u);
    EXPECT_GT(stats.m_nRetries, 0u);
    EXPECT_EQ(many.size(), one.size());
    EXPECT_TRUE(many == one);
}
