/*
 * Tests of the be* MP3 encoding calls, made directly and checked against the bytes and files they
 * give. Config builds a valid record that tests change in a copy; EncodeOpen feeds it with
 * samples, flushes and hands back the bytes with the stream still open. That order matters: the
 * tag calls need a flushed stream, and except for beWriteVBRHeader they need its handle, so a test
 * closes the stream itself. Results are compared as raw frames, as decoded samples or byte for
 * byte with a second encoding.
 */
#include "platform/lame_enc/lame_enc.h"
#include "support/Media.h"
#include "support/Music.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
BE_CONFIG Config(uint32_t rate, int mode, uint32_t kbps)
{
    // Zeroing matters: fields not set below, such as dwReSampleRate, dwEmphasis and bCRC, would
    // otherwise hold stack garbage, and the refusal tests rely on one changed field being the sole
    // reason for an error.
    BE_CONFIG c;
    std::memset(&c, 0, sizeof c);
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwStructSize = sizeof c;
    c.dwSampleRate = rate;
    c.nMode = mode;
    c.dwBitrate = kbps;
    c.nPreset = LQP_HIGH_QUALITY;
    // MPEG1 holds for low input rates too, so a 22050 Hz input comes out at twice its rate; the
    // stitching cases account for this with outPerIn.
    c.dwMpegVersion = MPEG1;
    c.bOriginal = 1;
    c.bWriteVBRHeader = 1;
    // Without the bit reservoir a frame does not borrow room from the frames before it. The
    // stitching test needs this, since it puts frames of one stream behind those of another.
    c.bNoRes = 1;
    return c;
}

// The handle's owner is whoever receives this: there is no destructor, so the test must call
// beCloseStream.
struct Encoded
{
    std::vector<uint8_t> bytes;
    HBE_STREAM stream = 0; // still open: flushed, not closed
};

// Encodes pcm in whole chunks and a shorter last one, flushes, and leaves the
// stream open so that the caller decides about the tag.
Encoded EncodeOpen(const BE_CONFIG& config, const std::vector<int16_t>& pcm)
{
    Encoded e;
    // samples counts single 16-bit values over all channels, not sample pairs: 2304 for 44100 Hz
    // stereo, which is 1152 * 2.
    uint32_t samples = 0, bufferSize = 0;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_EQ(beInitStream(&config, &samples, &bufferSize, &e.stream), BE_ERR_SUCCESSFUL);
    std::vector<uint8_t> out(bufferSize);
    for (std::size_t at = 0; at < pcm.size(); at += samples)
    {
        // With samples at 2304, a pcm of 5000 values goes in as chunks of 2304, 2304 and 392. The
        // template argument is needed since the two operands may differ in type.
        auto n = static_cast<uint32_t>(std::min<std::size_t>(samples, pcm.size() - at));
        uint32_t written = 0;
        EXPECT_EQ(beEncodeChunk(e.stream, n, &pcm[at], out.data(), &written), BE_ERR_SUCCESSFUL);
        // Only the first written bytes of the buffer are from this call; the rest is left over
        // from earlier ones.
        e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + written);
    }
    // The flush gives out what the encoder still held back, so the stream's last frames come from
    // here and not from the loop.
    uint32_t written = 0;
    EXPECT_EQ(beDeinitStream(e.stream, out.data(), &written), BE_ERR_SUCCESSFUL);
    e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + written);
    return e;
}

// Writes under the tests' temporary folder and returns the full path, which the tag calls and the
// decoder need.
std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    auto path = testsupport::TempDir() / name;
    testsupport::WriteFile(path, bytes);
    return path;
}
}

// Runs from bad arguments without a stream, through bad records and unknown handles, to bad calls
// on an open stream, and ends with calls on a closed one.
TEST(LameEnc, RefusesBadArgumentsWithCodes)
{
    uint32_t samples = 0, size = 0;
    HBE_STREAM h = 0;
    const BE_CONFIG good = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    // One pointer is null per call while the others are good, so each refusal can be put down to a
    // single argument.
    EXPECT_EQ(beInitStream(nullptr, &samples, &size, &h), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beInitStream(&good, nullptr, &size, &h), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beInitStream(&good, &samples, nullptr, &h), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beInitStream(&good, &samples, &size, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);

    // change spoils one thing in a good record. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    struct Case
    {
        const char* what;
        void (*change)(BE_CONFIG&);
        BE_ERR expected;
    };
    // A wrong kind or size of record gives BE_ERR_INVALID_FORMAT; a bad value inside a well-formed
    // record gives BE_ERR_INVALID_FORMAT_PARAMETERS. The limits depend on each other: 320 kbps is
    // refused here because the record also asks for MPEG-2.
    const Case cases[] = {
        {"kind", [](BE_CONFIG& c) { c.dwConfig = 0; }, BE_ERR_INVALID_FORMAT},
        {"size", [](BE_CONFIG& c) { c.dwStructSize = 330; }, BE_ERR_INVALID_FORMAT},
        {"sample rate", [](BE_CONFIG& c) { c.dwSampleRate = 44000; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"resample rate", [](BE_CONFIG& c) { c.dwReSampleRate = 96000; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"bitrate", [](BE_CONFIG& c) { c.dwBitrate = 196; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"MPEG-2 bitrate", [](BE_CONFIG& c) { c.dwMpegVersion = MPEG2, c.dwBitrate = 320; },
         BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"mode", [](BE_CONFIG& c) { c.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"preset", [](BE_CONFIG& c) { c.nPreset = 77; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"emphasis", [](BE_CONFIG& c) { c.dwEmphasis = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    };
    for (const auto& c : cases)
    {
        // A fresh copy per case, so that one case's change does not carry over into the next.
        BE_CONFIG config = good;
        c.change(config);
        EXPECT_EQ(beInitStream(&config, &samples, &size, &h), c.expected) << c.what;
    }

    // Handles that are not open, and null buffers on one that is.
    std::vector<uint8_t> out(16384);
    uint32_t written = 0;
    int16_t pcm[4] = {};
    EXPECT_EQ(beEncodeChunk(12345, 4, pcm, out.data(), &written), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beDeinitStream(12345, out.data(), &written), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beCloseStream(12345), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beWriteInfoTag(12345, "/nonexistent"), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beWriteVBRHeader(nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    // There is no return code to check; the test passes this line if the call comes back at all.
    beVersion(nullptr);

    // ASSERT, because the checks below are meaningless without an open handle.
    ASSERT_EQ(beInitStream(&good, &samples, &size, &h), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(samples, 2304u);
    // The caller sizes one buffer from this value and uses it for the chunks and for the flush as
    // well.
    EXPECT_GE(size, 7200u);
    EXPECT_EQ(beEncodeChunk(h, 4, nullptr, out.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beEncodeChunk(h, 4, pcm, nullptr, &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beEncodeChunk(h, 4, pcm, out.data(), nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    // Three values are one and a half stereo pairs; a count must be a multiple of the channels.
    EXPECT_EQ(beEncodeChunk(h, 3, pcm, out.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS) << "half a frame";
    // 2306 is a whole number of pairs but more than one chunk holds. pcm has just 4 values, so the
    // count must be refused before the samples are read.
    EXPECT_EQ(beEncodeChunk(h, samples + 2, pcm, out.data(), &written), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beWriteInfoTag(h, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beWriteInfoTag(h, "/nonexistent"), BE_ERR_INVALID_FORMAT) << "before the flush";
    // The refusals above must leave the stream usable: a good chunk is still taken afterwards.
    EXPECT_EQ(beEncodeChunk(h, 4, pcm, out.data(), &written), BE_ERR_SUCCESSFUL);
    // Closing without a flush is allowed and frees the handle, as the next two calls show.
    EXPECT_EQ(beCloseStream(h), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(beCloseStream(h), BE_ERR_INVALID_HANDLE) << "closed twice";
    EXPECT_EQ(beEncodeChunk(h, 4, pcm, out.data(), &written), BE_ERR_INVALID_HANDLE);

    BE_VERSION v;
    beVersion(&v);
    EXPECT_EQ(v.byMajorVersion, 3);
}

// Without its tag the reserved first frame must still be a frame that plays:
// decoders give one frame of silence for it and complain about nothing.
TEST(LameEnc, FileWithoutTagDecodesCleanly)
{
    // Both ways, because a CRC adds two bytes behind the frame header and so shifts what follows
    // in the reserved frame.
    for (bool crc : {false, true})
    {
        BE_CONFIG config = Config(44100, BE_MP3_MODE_JSTEREO, 128);
        config.bCRC = crc;
        auto e = EncodeOpen(config, testsupport::MakeSignal(44100, 2, 1.0));
        EXPECT_EQ(beCloseStream(e.stream), BE_ERR_SUCCESSFUL);
        auto path = WriteFile(crc ? "untagged-crc.mp3" : "untagged.mp3", e.bytes);

        auto frames = testsupport::Frames(e.bytes);
        // One second is 44100 / 1152 = 38.3 frames; the reserved frame and the encoder's delay and
        // padding bring it above 40.
        ASSERT_GT(frames.size(), 40u);
        std::size_t total = 0;
        for (auto& f : frames)
            total += f.length;
        // Stray bytes between or after the frames would make the file longer than the sum of the
        // frame lengths.
        EXPECT_EQ(total, e.bytes.size()) << "nothing but whole frames";
        EXPECT_EQ(testsupport::FindInFirstFrame(e.bytes, "Info"), std::string::npos);

        auto d = testsupport::DecodeMp3(path, 2);
        EXPECT_EQ(d.errors, "") << "crc " << crc;
        // With no tag there is nothing to tell the decoder what to trim, so the reserved frame and
        // the padding come out too: 1152 samples of two channels for each frame.
        EXPECT_EQ(d.pcm.size(), frames.size() * 1152 * 2);
        bool silent = true;
        // Covers the 2304 values of the first frame, which is the reserved one.
        for (std::size_t i = 0; i < 1152 * 2; ++i)
            silent = silent && d.pcm[i] == 0;
        EXPECT_TRUE(silent);
    }
}

// Tags one file through the open stream and a copy after closing it, and expects the same bytes
// from both ways.
TEST(LameEnc, TagGoesIntoTheReservedFrameOnly)
{
    const auto pcm = testsupport::MakeSignal(44100, 2, 1.0);
    auto e = EncodeOpen(Config(44100, BE_MP3_MODE_JSTEREO, 128), pcm);

    // A file that does not start with the reserved frame is left alone.
    const std::vector<uint8_t> other = {'n', 'o', 't', ' ', 'm', 'p', '3', '\n'};
    auto otherPath = WriteFile("other.bin", other);
    EXPECT_NE(beWriteInfoTag(e.stream, otherPath.c_str()), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(testsupport::ReadFile(otherPath), other);

    auto path = WriteFile("tagged.mp3", e.bytes);
    EXPECT_EQ(beWriteInfoTag(e.stream, path.c_str()), BE_ERR_SUCCESSFUL);
    auto tagged = testsupport::ReadFile(path);
    // The tag overwrites the reserved frame in place. Equal sizes are also a precondition for the
    // std::equal below, which reads e.bytes as far as tagged reaches.
    ASSERT_EQ(tagged.size(), e.bytes.size());
    EXPECT_NE(testsupport::FindInFirstFrame(tagged, "Info"), std::string::npos);
    EXPECT_NE(testsupport::FindInFirstFrame(tagged, "LAME"), std::string::npos);
    const auto first = testsupport::Frames(e.bytes)[0].length;
    EXPECT_TRUE(std::equal(tagged.begin() + static_cast<std::ptrdiff_t>(first), tagged.end(),
                           e.bytes.begin() + static_cast<std::ptrdiff_t>(first)))
        << "only the first frame changes";
    EXPECT_EQ(beCloseStream(e.stream), BE_ERR_SUCCESSFUL);

    // The stream closed last can still tag another copy.
    auto copy = WriteFile("tagged-later.mp3", e.bytes);
    // This call takes no handle and goes by the stream closed last, so no other stream may be
    // closed between the line above and this one.
    EXPECT_EQ(beWriteVBRHeader(copy.c_str()), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(testsupport::ReadFile(copy), tagged);

    auto d = testsupport::DecodeMp3(path, 2);
    EXPECT_EQ(d.errors, "");
    EXPECT_EQ(d.pcm.size(), pcm.size()) << "the tag's delay and padding trim the decode exactly";
}

// Streams on several threads at once give the same bytes as one at a time:
// nothing of one stream leaks into another.
TEST(LameEnc, StreamsOnThreadsAreIndependent)
{
    // alone and together are filled by separate runs; a thread writes just its own job's together,
    // so no lock is needed.
    struct Job
    {
        BE_CONFIG config;
        std::vector<int16_t> pcm;
        std::vector<uint8_t> alone, together;
    };
    std::vector<Job> jobs;
    jobs.push_back({Config(44100, BE_MP3_MODE_JSTEREO, 128), testsupport::MakeSignal(44100, 2, 1.5, 440), {}, {}});
    jobs.push_back({Config(48000, BE_MP3_MODE_STEREO, 192), testsupport::MakeSignal(48000, 2, 1.5, 1000), {}, {}});
    jobs.push_back({Config(22050, BE_MP3_MODE_MONO, 64), testsupport::MakeSignal(22050, 1, 1.5, 300), {}, {}});
    jobs.push_back({Config(32000, BE_MP3_MODE_MONO, 96), testsupport::MakeSignal(32000, 1, 1.5, 2000), {}, {}});

    for (auto& j : jobs)
    {
        auto e = EncodeOpen(j.config, j.pcm);
        EXPECT_EQ(beCloseStream(e.stream), BE_ERR_SUCCESSFUL);
        j.alone = e.bytes;
    }
    std::vector<std::thread> threads;
    // j refers to the element in the vector, not to the loop's variable, so it outlives the
    // iteration; jobs must not grow while the threads run.
    for (auto& j : jobs)
        threads.emplace_back([&j] {
            auto e = EncodeOpen(j.config, j.pcm);
            beCloseStream(e.stream);
            j.together = e.bytes;
        });
    // The results may be read only after the joins.
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        // Two empty results would count as equal, so an encoder that gave nothing must fail here.
        EXPECT_FALSE(jobs[i].alone.empty());
        EXPECT_EQ(jobs[i].together, jobs[i].alone) << "job " << i;
    }
}

// Each field of the record shows in the frames it makes.
TEST(LameEnc, HonoursTheRecordsFields)
{
    // The numbers after change are what the frame header must say; mode 1 is joint stereo and 0
    // plain stereo.
    struct Case
    {
        const char* what;
        void (*change)(BE_CONFIG&);
        int version, rate, mode, kbps;
        bool crc;
    };
    // The signal stays at 44100 Hz throughout. MPEG-2 without a resample rate halves it to 22050,
    // while dwReSampleRate sets the output rate outright.
    const Case cases[] = {
        {"joint stereo", [](BE_CONFIG&) {}, 1, 44100, 1, 128, false},
        {"stereo, CRC", [](BE_CONFIG& c) { c.nMode = BE_MP3_MODE_STEREO, c.bCRC = 1; }, 1, 44100, 0, 128, true},
        {"MPEG-2 from 44.1 kHz", [](BE_CONFIG& c) { c.dwMpegVersion = MPEG2, c.dwBitrate = 64; }, 2, 22050, 1, 64,
         false},
        {"resampled to 32 kHz", [](BE_CONFIG& c) { c.dwReSampleRate = 32000, c.dwBitrate = 96; }, 1, 32000, 1, 96,
         false},
    };
    const auto pcm = testsupport::MakeSignal(44100, 2, 0.5);
    for (const auto& c : cases)
    {
        BE_CONFIG config = Config(44100, BE_MP3_MODE_JSTEREO, 128);
        c.change(config);
        auto e = EncodeOpen(config, pcm);
        beCloseStream(e.stream);
        auto frames = testsupport::Frames(e.bytes);
        ASSERT_GT(frames.size(), 3u) << c.what;
        // Frame 0 is the reserved one, so this looks at the second frame of sound.
        const auto& f = frames[2];
        EXPECT_EQ(f.version, c.version) << c.what;
        EXPECT_EQ(f.layer, 3) << c.what;
        EXPECT_EQ(f.sampleRate, c.rate) << c.what;
        EXPECT_EQ(f.mode, c.mode) << c.what;
        EXPECT_EQ(f.bitrateKbps, c.kbps) << c.what;
        EXPECT_EQ(f.crc, c.crc) << c.what;
    }
}

namespace
{
// Byte offsets of the frames of an encoded stream, the reserved tag frame
// first, and the end of the last frame at the back.
std::vector<std::size_t> FrameOffsets(const std::vector<uint8_t>& bytes)
{
    // Frames of 417, 418 and 418 bytes give 0, 417, 835, 1253. As entry 0 is the reserved frame,
    // sound frame n, counted from 0, starts at entry n + 1.
    std::vector<std::size_t> at{0};
    for (const auto& f : testsupport::Frames(bytes))
        at.push_back(at.back() + f.length);
    return at;
}
}

// A file put together from two streams, the second started some frames
// before the point where its frames take over, gets the tag that one stream
// encoding everything writes: same counts, seek table, delay, padding, music
// length and CRCs.
TEST(LameEnc, StitchedTagEqualsTheOneStreamsTag)
{
    struct Case
    {
        uint32_t rate;
        int mode, channels;
        uint32_t kbps;
        double seconds;
        int outPerIn; // output samples per input sample
    };
    const Case cases[] = {
        // Over 400 frames: the seek table's samples are thinned out.
        {44100, BE_MP3_MODE_JSTEREO, 2, 128, 12.0, 1},
        {48000, BE_MP3_MODE_JSTEREO, 2, 112, 3.0, 1},
        {22050, BE_MP3_MODE_MONO, 1, 96, 3.0, 2},
        {8000, BE_MP3_MODE_MONO, 1, 64, 4.0, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz at " + std::to_string(c.kbps));
        const BE_CONFIG config = Config(c.rate, c.mode, c.kbps);
        const auto pcm = testsupport::MakeMusic(static_cast<int>(c.rate), c.channels, c.seconds);

        auto whole = EncodeOpen(config, pcm);
        const auto reference = WriteFile("one-stream.mp3", whole.bytes);
        ASSERT_EQ(beWriteInfoTag(whole.stream, reference.c_str()), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(beCloseStream(whole.stream), BE_ERR_SUCCESSFUL);

        // The second stream starts 49 frames (a whole padding period at any
        // rate here) before frame 98 and gives every frame from there on.
        const std::size_t seam = 98, warmup = 49;
        // Input samples per channel behind one output frame: 1152 at 44100 Hz, 576 at 22050 Hz
        // (doubled) and 288 at 8000 Hz (times four).
        const std::size_t inputPerFrame = 1152 / static_cast<std::size_t>(c.outPerIn);
        // Skips 49 frames of input, for 44100 Hz stereo 49 * 1152 * 2 = 112896 values. At 128 kbps
        // those 49 frames take exactly 20480 bytes, so both streams pad the same frames.
        const std::vector<int16_t> tail(
            pcm.begin() + static_cast<std::ptrdiff_t>((seam - warmup) * inputPerFrame * c.channels), pcm.end());
        auto later = EncodeOpen(config, tail);
        const auto wholeAt = FrameOffsets(whole.bytes);
        const auto laterAt = FrameOffsets(later.bytes);
        // Makes entry seam + 1 valid and leaves at least one frame behind the seam.
        ASSERT_GT(wholeAt.size(), seam + 2);
        std::vector<uint8_t> stitched(whole.bytes.begin(),
                                      whole.bytes.begin() + static_cast<std::ptrdiff_t>(wholeAt[seam + 1]));
        // The + 1 skips the later stream's own reserved frame, and warmup its first 49 frames,
        // whose contents may still differ from the whole stream's.
        stitched.insert(stitched.end(), later.bytes.begin() + static_cast<std::ptrdiff_t>(laterAt[warmup + 1]),
                        later.bytes.end());
        ASSERT_EQ(stitched, whole.bytes) << "the later stream's frames after its warm-up are the same";

        const auto path = WriteFile("stitched.mp3", stitched);
        // The tag comes from the later stream, which never saw the start of the music, so the rest
        // has to be read from the file.
        EXPECT_EQ(beWriteStitchedInfoTag(later.stream, path.c_str()), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(beCloseStream(later.stream), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(testsupport::ReadFile(path), testsupport::ReadFile(reference));
    }
}

// One flushed stream serves for the refusals, so what differs between the calls is the path or the
// file.
TEST(LameEnc, StitchedTagRefusesWhatItCannotDescribe)
{
    const BE_CONFIG config = Config(44100, BE_MP3_MODE_JSTEREO, 128);
    const auto pcm = testsupport::MakeMusic(44100, 2, 1.0);
    auto e = EncodeOpen(config, pcm);

    EXPECT_EQ(beWriteStitchedInfoTag(12345, "/nonexistent"), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beWriteStitchedInfoTag(e.stream, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(beWriteStitchedInfoTag(e.stream, (testsupport::TempDir() / "missing.mp3").c_str()),
              BE_ERR_INVALID_FORMAT_PARAMETERS);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto garbageAtEnd = e.bytes;
    garbageAtEnd.insert(garbageAtEnd.end(), {'T', 'A', 'G', 0, 0, 0});
    auto cutShort = e.bytes;
    cutShort.resize(cutShort.size() - 10);
    // Starts at entry 1, so the file is whole frames but opens with sound in place of the reserved
    // frame.
    auto noReservedFrame =
        std::vector<uint8_t>(e.bytes.begin() + static_cast<std::ptrdiff_t>(FrameOffsets(e.bytes)[1]), e.bytes.end());
    const Case cases[] = {
        {"bytes that are no frame after the last frame", garbageAtEnd},
        {"a last frame cut short", cutShort},
        {"no reserved frame", noReservedFrame},
        {"empty", {}},
    };
    for (const auto& c : cases)
    {
        const auto path = WriteFile("refused.mp3", c.bytes);
        EXPECT_EQ(beWriteStitchedInfoTag(e.stream, path.c_str()), BE_ERR_INVALID_FORMAT) << c.what;
        // A refusal must come before the first write, or the file would be left half tagged.
        EXPECT_EQ(testsupport::ReadFile(path), c.bytes) << c.what << ": left untouched";
    }

    // A link at the path is not written through.
    const auto target = WriteFile("link-target.mp3", e.bytes);
    const auto link = testsupport::TempDir() / "link.mp3";
    // create_symlink throws when the name is already taken. remove deletes the link itself and not
    // its target, and does not mind a missing one.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    // The target holds whole frames of this very stream, so the link is the one reason to refuse.
    EXPECT_EQ(beWriteStitchedInfoTag(e.stream, link.c_str()), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(testsupport::ReadFile(target), e.bytes);

    EXPECT_EQ(beCloseStream(e.stream), BE_ERR_SUCCESSFUL);

    // Before the flush there is nothing to describe yet.
    uint32_t samples = 0, size = 0;
    HBE_STREAM open = 0;
    ASSERT_EQ(beInitStream(&config, &samples, &size, &open), BE_ERR_SUCCESSFUL);
    // The file is the same good one as above; what is refused is the state of the stream, hence
    // the other error code.
    EXPECT_EQ(beWriteStitchedInfoTag(open, target.c_str()), BE_ERR_INVALID_FORMAT);
    EXPECT_EQ(beCloseStream(open), BE_ERR_SUCCESSFUL);
}
