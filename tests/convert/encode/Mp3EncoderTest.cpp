/*
 * Checks the MP3 encoder in two ways: against a fake library that logs the calls it gets, and
 * against the real one by reading back its output or by running into a full disk. EncodeWith sends
 * counted samples through one encoder and returns its result, error text and progress calls, which
 * the fake tests compare along with the fake's log and the output file. The order they hold the
 * encoder to is output file, init, progress view, chunks, deinit, Info tag, close. Once init has
 * opened a stream, close is the last library call whether the encode succeeds, fails or is
 * cancelled.
 */
#include "convert/encode/Mp3Encoder.h"
#include "support/EncoderFailureText.h"
#include "support/FakeLibrary.h"
#include "support/Media.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <sstream>

namespace
{
// Writes down every call the encoder makes on its progress view.
class RecordingView : public IProgressView
{
public:
    void Show() override { calls.push_back("show"); }
    void CenterWindow() override { calls.push_back("centre"); }
    void SetRange(std::uint64_t low, std::uint64_t high) override
    {
        calls.push_back("range " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetPos(std::uint64_t pos) override { calls.push_back("pos " + std::to_string(pos)); }
    void SetText(const std::string& text) override { calls.push_back("text " + text); }
    void Hide() override { calls.push_back("hide"); }

    std::vector<std::string> calls;
};

// The wording must match the encoder's letter for letter. ProgressEveryHundredSteps also skips the
// part before the number by its length, so a change here has to be made there too.
std::string Text(int percent)
{
    return "text Encode MP3 file " + std::to_string(percent) + "% completed, please wait ...";
}

// PCM whose sample i has the value i (wrapping), so the fake's record of each
// chunk's first and last sample shows which bytes it got.
std::vector<std::int16_t> Counting(std::size_t samples)
{
    std::vector<std::int16_t> pcm(samples);
    // The modulus keeps the values at 29999 or less, within the 32767 a signed 16-bit sample can
    // hold, so the cast never changes one.
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<std::int16_t>(i % 30000);
    return pcm;
}

// Builds the fake's log entry for n samples starting at sample first, counted over all channels
// together. Chunk(2304, 2304) gives "chunk 7 2304 first 2304 last 4607". n must be at least 1:
// with 0 there is no last sample, and first + n - 1 would wrap around when first is 0 as well.
std::string Chunk(std::size_t first, std::size_t n)
{
    return "chunk 7 " + std::to_string(n) + " first " + std::to_string(first % 30000) + " last " +
           std::to_string((first + n - 1) % 30000);
}

// Tests rely on getting the same path for the same name within a test: big-chunks.mp3 is named
// once for the encoder and once more for the expected log.
std::filesystem::path Output(const std::string& name)
{
    return testsupport::TempDir() / name;
}

// Holds what is left of one encode after the encoder itself is gone: the error text is a copy, and
// the view is the one the encoder reported to.
struct Run
{
    bool result = false;
    std::string error;
    RecordingView view;
};

Run EncodeWith(const std::filesystem::path& library, const std::filesystem::path& output,
               const std::vector<std::int16_t>& pcm, int channels = 2, std::atomic<bool>* cancel = nullptr)
{
    Run r;
    Mp3EncoderParams params;
    params.m_dwSampleRate = 44100;
    params.m_dwBitrate = 128;
    params.m_nChannels = channels;
    // The encoder gets a plain pointer into r, so r has to be declared before the encoder and
    // outlive its Encode call.
    params.m_pProgressDlg = &r.view;
    params.m_pbCancel = cancel;
    params.m_libraryPath = library;
    CMp3Encoder encoder(output, params);
    // Encode takes a length in bytes, and a sample has two. The progress positions are in the same
    // unit, so one full step of 2304 samples moves the position by 4608.
    r.result = encoder.Encode(pcm.data(), pcm.size() * 2);
    // Read while the encoder still exists, and after success too: the no_infotag case expects an
    // empty text from an encode that worked.
    r.error = FailureText(encoder);
    return r;
}
}

// ---------------------------------------------------------------- with fakes

TEST(Mp3EncoderFake, CallsInOrderAndEncodesTheTail)
{
    Fake fake("full");
    auto out = Output("order.mp3");
    // The temporary stream closes at the end of this statement, so all 5000 bytes are on disk
    // before the encoder opens the file. They outnumber the 450 bytes of the new output, so
    // anything left of the old content would show in the comparison below.
    std::ofstream(out) << std::string(5000, 'x'); // replaced, not appended to
    const auto pcm = Counting(3 * 2304 + 500);

    auto r = EncodeWith(fake.path, out, pcm);
    EXPECT_TRUE(r.result);
    const std::vector<std::string> expected = {
        "init",
        Chunk(0, 2304),
        Chunk(2304, 2304),
        Chunk(4608, 2304),
        Chunk(6912, 500),
        "deinit 7",
        // 4 chunks of 100 bytes and the flush are in the file before the tag.
        "infotag 7 " + out.string() + " size 450",
        "close 7",
    };
    EXPECT_EQ(fake.Log(), expected);
    auto bytes = testsupport::ReadFile(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(100, 'a') + std::string(100, 'b') +
                                                           std::string(100, 'c') + std::string(100, 'd') +
                                                           std::string(50, 'Z'));

    // 7412 samples make 14824 bytes. Four steps are too few for an update in between, so the view
    // gets only the start and the end.
    const auto total = std::to_string(pcm.size() * 2);
    const std::vector<std::string> view = {"show",  "centre",       "range 0 " + total, "pos 0",
                                           Text(0), "pos " + total, Text(100),          "hide"};
    EXPECT_EQ(r.view.calls, view);
}

TEST(Mp3EncoderFake, ConfigRecordByteByByte)
{
    // Two channels alone give mode 1; every other count tried here, 0 and 6 included, gives mode
    // 3.
    const struct
    {
        int channels;
        std::uint32_t mode;
    } cases[] = {{1, 3}, {2, 1}, {0, 3}, {6, 3}};
    for (const auto& c : cases)
    {
        Fake fake("full");
        auto r = EncodeWith(fake.path, Output("config.mp3"), Counting(10), c.channels);
        ASSERT_TRUE(r.result);

        // Starts as zeros, so the comparison also fails when the encoder sets a field that is not
        // listed below, such as the four bytes at 28.
        unsigned char expected[331] = {};
        // Stores a value lowest byte first, whatever the byte order of the machine: 44100 is
        // 0xAC44, so bytes 12 to 15 become 44 AC 00 00.
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                expected[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        put(0, 256); // BE_CONFIG_LAME
        put(4, 1);   // structure version
        put(8, 331); // structure size
        put(12, 44100);
        put(16, 0); // the library picks the output rate
        put(20, c.mode);
        put(24, 128);
        put(32, 2); // high quality
        put(36, 1); // MPEG-1
        put(60, 1); // original
        put(64, 1); // reserve the Info tag's frame
        put(84, 1); // no bit reservoir
        for (std::size_t i = 0; i < 331; ++i)
            EXPECT_EQ(fake.Config()[i], expected[i]) << "byte " << i << " for " << c.channels << " channels";
    }
}

TEST(Mp3EncoderFake, LibrariesWithoutEntryPoints)
{
    const struct
    {
        const char* variant;
        bool accepted;
        const char* error;
    } cases[] = {{"no_version", false, "encoder library is incomplete"},
                 {"no_vbrheader", false, "encoder library is incomplete"},
                 {"no_infotag", true, ""},
                 {"missing", false, "encoder library not found"}};
    for (const auto& c : cases)
    {
        // Stays null for the missing library, which has no log to read. It is declared outside the
        // if so that the fake lives until its log has been compared.
        std::unique_ptr<Fake> fake;
        auto library = std::filesystem::path(FAKE_LAME_DIR) / "libfake_lame_missing.so";
        if (std::string(c.variant) != "missing")
        {
            fake = std::make_unique<Fake>(c.variant);
            library = fake->path;
        }
        auto out = Output(std::string(c.variant) + ".mp3");
        auto r = EncodeWith(library, out, Counting(2304 + 2));
        EXPECT_EQ(r.result, c.accepted) << c.variant;
        EXPECT_EQ(r.error, c.error) << c.variant;
        // The output is created before the library is looked at, so a refused library still leaves
        // a file, an empty one.
        ASSERT_TRUE(std::filesystem::exists(out)) << c.variant;
        if (c.accepted)
        {
            const std::vector<std::string> expected = {"init", Chunk(0, 2304), Chunk(2304, 2), "deinit 7", "close 7"};
            EXPECT_EQ(fake->Log(), expected);
            // Two chunks of 100 bytes and a flush of 50. Without the Info tag entry point the
            // encode still succeeds and only that step is left out.
            EXPECT_EQ(std::filesystem::file_size(out), 250u);
        }
        else
        {
            EXPECT_EQ(std::filesystem::file_size(out), 0u) << c.variant;
            EXPECT_TRUE(r.view.calls.empty()) << c.variant;
            if (fake)
            {
                EXPECT_TRUE(fake->Log().empty()) << c.variant;
            }
        }
    }
}

TEST(Mp3EncoderFake, LibraryFailures)
{
    {
        FakeBehaviour b;
        b.initResult = BE_ERR_INVALID_FORMAT_PARAMETERS;
        Fake fake("full", b);
        auto out = Output("init-fails.mp3");
        auto r = EncodeWith(fake.path, out, Counting(5000));
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.error, "encoder cannot take this audio at this bitrate");
        EXPECT_EQ(std::filesystem::file_size(out), 0u);
        // No close follows, because a failed init has opened no stream. The progress view is not
        // shown either.
        EXPECT_EQ(fake.Log(), std::vector<std::string>{"init"});
        EXPECT_TRUE(r.view.calls.empty());
    }
    {
        // Every error of the library ends the file as a failure, with the
        // stream closed once and nothing more asked of the library.
        struct Case
        {
            const char* what;
            // Changes one setting of a fresh FakeBehaviour, so each case has a single failure. The
            // lambdas capture nothing, which is what lets them convert to this function pointer.
            void (*set)(FakeBehaviour&);
            std::vector<std::string> tail; // the calls after "init"
            const char* error;
        };
        const auto out = Output("library-fails.mp3");
        const Case cases[] = {
            {"a refused chunk",
             [](FakeBehaviour& b) { b.failChunk = 1; },
             {Chunk(0, 2304), Chunk(2304, 2304), "close 7"},
             "encoder refused the audio"},
            {"a failed flush",
             [](FakeBehaviour& b) { b.deinitResult = BE_ERR_BUFFER_TOO_SMALL; },
             {Chunk(0, 2304), Chunk(2304, 2304), Chunk(4608, 2304), Chunk(6912, 2304), "deinit 7", "close 7"},
             "encoder could not finish the file"},
            {"a failed Info tag",
             [](FakeBehaviour& b) { b.infoTagResult = BE_ERR_INVALID_FORMAT; },
             {Chunk(0, 2304), Chunk(2304, 2304), Chunk(4608, 2304), Chunk(6912, 2304), "deinit 7",
              "infotag 7 " + out.string() + " size 450", "close 7"},
             "cannot write the Info tag"},
            {"a failed close",
             [](FakeBehaviour& b) { b.closeResult = BE_ERR_INVALID_HANDLE; },
             {Chunk(0, 2304), Chunk(2304, 2304), Chunk(4608, 2304), Chunk(6912, 2304), "deinit 7",
              "infotag 7 " + out.string() + " size 450", "close 7"},
             "encoder could not close its stream"},
        };
        for (const auto& c : cases)
        {
            FakeBehaviour b;
            c.set(b);
            Fake fake("full", b);
            // Exactly four full chunks with no shorter tail, so the sizes in the log are 4 * 100 +
            // 50 = 450.
            auto r = EncodeWith(fake.path, out, Counting(4 * 2304));
            EXPECT_FALSE(r.result) << c.what;
            EXPECT_EQ(r.error, c.error) << c.what;
            std::vector<std::string> expected{"init"};
            expected.insert(expected.end(), c.tail.begin(), c.tail.end());
            EXPECT_EQ(fake.Log(), expected) << c.what;
            EXPECT_EQ(r.view.calls.back(), "hide") << c.what;
            // The music was all encoded when only the steps after it fail.
            const bool allEncoded = b.failChunk < 0;
            EXPECT_EQ(std::count(r.view.calls.begin(), r.view.calls.end(), Text(100)), allEncoded ? 1 : 0) << c.what;
        }
    }
    {
        // Chunks larger than the encoder's first buffer, and a chunk of nothing.
        FakeBehaviour b;
        b.samplesPerChunk = 8000;
        b.bufferSize = 200;
        Fake fake("full", b);
        auto r = EncodeWith(fake.path, Output("big-chunks.mp3"), Counting(2 * 8000 + 10));
        EXPECT_TRUE(r.result);
        const std::vector<std::string> expected = {
            "init",           Chunk(0, 8000), Chunk(8000, 8000),
            Chunk(16000, 10), "deinit 7",     "infotag 7 " + Output("big-chunks.mp3").string() + " size 350",
            "close 7"};
        EXPECT_EQ(fake.Log(), expected);
    }
    {
        FakeBehaviour b;
        // Chunks of no samples could never use up the input, so the encode must fail instead of
        // looping. The stream is already open by then and still has to be closed.
        b.samplesPerChunk = 0;
        Fake fake("full", b);
        auto r = EncodeWith(fake.path, Output("no-chunks.mp3"), Counting(100));
        EXPECT_FALSE(r.result);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(fake.Log(), (std::vector<std::string>{"init", "close 7"}));
    }
}

TEST(Mp3EncoderFake, OutputThatCannotBeCreated)
{
    Fake fake("full");
    // The folder does not exist, so creating the file fails. The empty log shows that this happens
    // before init.
    auto r = EncodeWith(fake.path, Output("no such folder") / "out.mp3", Counting(5000));
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.error, "cannot create output file");
    EXPECT_TRUE(fake.Log().empty());
    EXPECT_TRUE(r.view.calls.empty());
}

TEST(Mp3EncoderFake, Cancel)
{
    {
        // Already set before the start, so no chunk is encoded. Cancelling counts as success: the
        // stream is still flushed, tagged and closed, and the file holds just the 50 bytes of the
        // flush.
        std::atomic<bool> cancel{true};
        Fake fake("full");
        auto out = Output("cancel-first.mp3");
        auto r = EncodeWith(fake.path, out, Counting(3 * 2304), 2, &cancel);
        EXPECT_TRUE(r.result);
        const std::vector<std::string> expected = {"init", "deinit 7", "infotag 7 " + out.string() + " size 50",
                                                   "close 7"};
        EXPECT_EQ(fake.Log(), expected);
        EXPECT_EQ(r.view.calls.back(), "hide");
        EXPECT_EQ(std::count(r.view.calls.begin(), r.view.calls.end(), Text(100)), 0) << "not finished";
    }
    {
        // Raised while the third chunk is encoded: no fourth step follows,
        // and the unfinished tail is not encoded either.
        std::atomic<bool> cancel{false};
        FakeBehaviour b;
        b.raiseCancel = &cancel;
        // Counted from 0 like failChunk, so the flag goes up during the third chunk. That chunk is
        // kept, giving 3 * 100 + 50 = 350 bytes, while two full chunks and the tail of 7 samples
        // are dropped.
        b.cancelAfter = 2;
        Fake fake("full", b);
        auto out = Output("cancel-later.mp3");
        auto r = EncodeWith(fake.path, out, Counting(5 * 2304 + 7), 2, &cancel);
        EXPECT_TRUE(r.result);
        const std::vector<std::string> expected = {"init",
                                                   Chunk(0, 2304),
                                                   Chunk(2304, 2304),
                                                   Chunk(4608, 2304),
                                                   "deinit 7",
                                                   "infotag 7 " + out.string() + " size 350",
                                                   "close 7"};
        EXPECT_EQ(fake.Log(), expected);
    }
}

TEST(Mp3EncoderFake, ProgressEveryHundredSteps)
{
    // Percentages are cut, not rounded: step 100 of 300 is 33 and step 200 is 66. At 300 the
    // hundredth step and the end fall together and are reported once; 99 steps never reach an
    // update in between.
    const struct
    {
        std::size_t steps;
        std::vector<int> percents;
    } cases[] = {
        {300, {0, 33, 66, 100}},
        {250, {0, 40, 80, 100}},
        {99, {0, 100}},
    };
    for (const auto& c : cases)
    {
        FakeBehaviour b;
        b.bytesPerChunk = 1;
        Fake fake("full", b);
        auto r = EncodeWith(fake.path, Output("progress.mp3"), Counting(c.steps * 2304));
        ASSERT_TRUE(r.result);
        std::vector<int> percents;
        std::vector<std::string> positions;
        for (const auto& call : r.view.calls)
        {
            // rfind with position 0 can match only at the start, so it tests for a prefix. atoi
            // then stops at the percent sign.
            if (call.rfind("text ", 0) == 0)
                percents.push_back(std::atoi(call.c_str() + std::strlen("text Encode MP3 file ")));
            if (call.rfind("pos ", 0) == 0)
                positions.push_back(call);
        }
        EXPECT_EQ(percents, c.percents) << c.steps << " steps";
        EXPECT_EQ(positions.back(), "pos " + std::to_string(c.steps * 2304 * 2));
        EXPECT_EQ(r.view.calls.back(), "hide");
        if (c.steps == 300)
        {
            EXPECT_EQ(positions, (std::vector<std::string>{"pos 0", "pos " + std::to_string(100 * 4608),
                                                           "pos " + std::to_string(200 * 4608),
                                                           "pos " + std::to_string(300 * 4608)}));
        }
    }
}

// ---------------------------------------------------------------- with the real library

TEST(Mp3EncoderReal, EncodesAndDecodesBack)
{
    // outRate and outMode are what the frame headers must say. The modes are the ones the config
    // test expects: 1 for two channels, 3 for one.
    struct Case
    {
        int rate, channels;
        double seconds;
        int outRate, outMode;
    };
    const Case cases[] = {
        {44100, 2, 10.0, 44100, 1},
        {22050, 1, 3.0, 44100, 3}, // MPEG-1 carries it at twice the rate
        {48000, 2, 3.0, 48000, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const auto pcm = testsupport::MakeSignal(c.rate, c.channels, c.seconds);
        auto out = Output("real-" + std::to_string(c.rate) + ".mp3");
        RecordingView view;
        Mp3EncoderParams params; // the library from the program's own folder
        params.m_dwSampleRate = static_cast<std::uint32_t>(c.rate);
        params.m_dwBitrate = 128;
        params.m_nChannels = c.channels;
        params.m_nThreads = 1;
        params.m_pProgressDlg = &view;
        CMp3Encoder encoder(out, params);
        ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size() * 2));

        auto bytes = testsupport::ReadFile(out);
        auto frames = testsupport::Frames(bytes);
        // Ends the test when hardly any frames were found; otherwise the loop below could pass
        // without checking anything.
        ASSERT_GT(frames.size(), 10u);
        for (const auto& f : frames)
        {
            EXPECT_EQ(f.version, 1);
            EXPECT_EQ(f.layer, 3);
            EXPECT_EQ(f.bitrateKbps, 128);
            EXPECT_EQ(f.sampleRate, c.outRate);
            ASSERT_EQ(f.mode, c.outMode);
        }
        EXPECT_NE(testsupport::FindInFirstFrame(bytes, "Info"), std::string::npos) << "CBR files carry an Info tag";
        EXPECT_NE(testsupport::FindInFirstFrame(bytes, "LAME"), std::string::npos);

        auto probe = testsupport::Probe(out);
        EXPECT_EQ(probe["codec_name"], "mp3");
        EXPECT_EQ(probe["bit_rate"], "128000");
        EXPECT_EQ(probe["sample_rate"], std::to_string(c.outRate));
        EXPECT_EQ(probe["channels"], std::to_string(c.channels));

        auto d = testsupport::DecodeMp3(out, c.channels);
        EXPECT_EQ(d.errors, "");
        const auto sourceFrames = static_cast<long>(pcm.size() / c.channels);
        const auto decodedFrames = static_cast<long>(d.pcm.size() / c.channels);
        // Multiplies before dividing so that nothing is lost to rounding: 66150 frames at 22050 Hz
        // become 132300 at 44100 Hz. The tolerance of 1152 is the length of one MPEG-1 Layer III
        // frame.
        const long expectedFrames = sourceFrames * c.outRate / c.rate;
        EXPECT_LE(std::labs(decodedFrames - expectedFrames), 1152) << decodedFrames << " vs " << expectedFrames;

        // The marker tone fills the last 20 ms, and the tone before it.
        const auto marker = static_cast<std::size_t>(c.outRate / 50);
        const auto end = static_cast<std::size_t>(decodedFrames);
        // Keeps the unsigned subtractions below from wrapping around on a short decode.
        ASSERT_GT(end, 4 * marker);
        // Measures only the middle of the marker, away from its edges. At 44100 Hz the marker is
        // 882 frames long, and the window runs from 772 to 111 frames before the end.
        const auto last = end - marker + marker / 8, lastCount = marker * 3 / 4;
        EXPECT_GT(testsupport::TonePower(d.pcm, c.channels, last, lastCount, c.outRate, 5000),
                  20 * testsupport::TonePower(d.pcm, c.channels, last, lastCount, c.outRate, 440));
        // One marker length is left between this window and the marker, so a small shift in the
        // decoded length does not bring the marker tone into it.
        const auto before = end - 3 * marker;
        EXPECT_GT(testsupport::TonePower(d.pcm, c.channels, before, marker, c.outRate, 440),
                  20 * testsupport::TonePower(d.pcm, c.channels, before, marker, c.outRate, 5000));

        EXPECT_EQ(view.calls.back(), "hide");
        EXPECT_EQ(view.calls[view.calls.size() - 2], Text(100));
    }
}

// Opening /dev/full works and writing to it fails for lack of space, so the error has to come from
// a write and not from creating the file. At 128 kbit/s, ten seconds make about 160000 bytes, too
// many to wait unnoticed in a small buffer.
TEST(Mp3EncoderReal, FullDiskEndsWithFalseAndSaysSo)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Long enough that the encoder meets the full disk before it ends.
    const auto pcm = testsupport::MakeSignal(44100, 2, 10.0);
    // The one-thread encode and the segmented one write the file apart.
    for (int threads : {1, 2})
    {
        SCOPED_TRACE(threads);
        RecordingView view;
        Mp3EncoderParams params;
        params.m_dwSampleRate = 44100;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        params.m_nThreads = threads;
        params.m_pProgressDlg = &view;
        CMp3Encoder encoder("/dev/full", params);
        EXPECT_FALSE(encoder.Encode(pcm.data(), pcm.size() * 2));
        EXPECT_EQ(FailureText(encoder), "disk full");
        EXPECT_EQ(view.calls.back(), "hide");
        // A failed write must not be reported as finished, whichever of the two ways of writing
        // met it.
        EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), Text(100)), 0);
    }
}
