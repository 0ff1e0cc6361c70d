// The filter graph and the converter's graph operations: what a build leaves
// in the graph, how runs end, stop and report, and who holds what.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "convert/decode/WavFile.h"
#include "platform/graph/WaveDest.h"
#include "support/Graph.h"

namespace
{
using namespace testsupport;
using namespace graph;

// "name [kind]" of every filter, in the graph's order.
std::vector<std::string> FilterNames(FilterGraph& g)
{
    std::vector<std::string> names;
    FilterEnum filters;
    g.EnumFilters(filters);
    for (RefPtr<Filter> f; filters.Next(f) == S_OK;)
        names.push_back(f->Name());
    return names;
}

RefPtr<Filter> FindFilter(FilterGraph& g, const std::string& name)
{
    FilterEnum filters;
    g.EnumFilters(filters);
    for (RefPtr<Filter> f; filters.Next(f) == S_OK;)
        if (f->Name() == name)
            return f;
    return nullptr;
}

// The filter that the given filter's first input pin is fed by, or nullptr.
RefPtr<Filter> Upstream(Filter& filter)
{
    convert::FilterList list;
    convert::CollectUpstreamFilters(list, &filter);
    return list.empty() ? nullptr : list.front();
}

std::string KindOf(const RefPtr<Filter>& f)
{
    return f ? f->KindName() : "(none)";
}

class GraphTest : public testing::Test
{
protected:
    fs::path Make(const std::string& name, const std::vector<std::string>& args)
    {
        const fs::path path = dir / name;
        EXPECT_TRUE(MakeMedia(path, args)) << name;
        return path;
    }
    fs::path Wma(const std::string& name, double seconds = 1.0, int channels = 2)
    {
        const fs::path path = dir / name;
        EXPECT_TRUE(MakeWma(path, seconds, channels)) << name;
        return path;
    }

    TestFolder dir;
};

TEST_F(GraphTest, BuildLeavesSourceDecoderWaveDestAndFileWriterInALine)
{
    const fs::path source = Wma("song.wma");
    RefPtr<FilterGraph> g = FilterGraph::Create();
    failure::Reason reason = failure::Reason::UnexpectedError;
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source, &reason), S_OK) << failure::Text(reason);

    // The renderer is gone; the File Writer came after it was removed.
    EXPECT_EQ(FilterNames(*g),
              (std::vector<std::string>{source.string(), "Audio Decoder (wmav2)", "Output file", "Wave Dest"}));
    RefPtr<Filter> writer = FindFilter(*g, "Output file");
    RefPtr<Filter> waveDest = FindFilter(*g, "Wave Dest");
    ASSERT_TRUE(writer && waveDest);
    EXPECT_EQ(Upstream(*writer), waveDest);
    EXPECT_EQ(KindOf(Upstream(*waveDest)), "Audio Decoder (wmav2)");
    EXPECT_EQ(KindOf(Upstream(*Upstream(*waveDest))), "Source");
}

TEST_F(GraphTest, RenderFileBuildsAPlaybackGraphPerStream)
{
    const fs::path source =
        Make("clip.wmv",
             Join({Picture(1), Tone(44100, 1), {"-map", "0:v", "-map", "1:a", "-c:v", "wmv2", "-c:a", "wmav2"}}));
    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(g->RenderFile(source), S_OK);
    EXPECT_EQ(FilterNames(*g), (std::vector<std::string>{source.string(), "Video Decoder (wmv2)", "Video Renderer",
                                                         "Audio Decoder (wmav2)", "Audio Renderer"}));
    // Played as it is, the graph completes once both renderers had their end.
    Announcements told;
    g->SetNotifyTarget(told.Target());
    ASSERT_EQ(g->Run(), S_OK);
    ASSERT_TRUE(told.WaitFor(1));
    GraphEvent event;
    ASSERT_EQ(g->GetEvent(event, 0), S_OK);
    EXPECT_EQ(event.code, EC_COMPLETE) << TextOf(event.reason);
    g->FreeEventParams(event);
    EXPECT_EQ(g->Stop(), S_OK);
}

TEST_F(GraphTest, TheFirstCandidateThatConnectsIsUsed)
{
    struct Order
    {
        const char* name;
        std::vector<std::string> maps;
        std::vector<std::string> expected;
    };
    const std::vector<Order> orders = {
        // The video decoder is tried first, fails and is removed.
        {"video-first.wmv", {"-map", "0:v", "-map", "1:a"}, {"Audio Decoder (wmav2)", "Output file", "Wave Dest"}},
        // The audio decoder connects first; the video decoder is never
        // tried and stays, its output unconnected.
        {"audio-first.wmv",
         {"-map", "1:a", "-map", "0:v"},
         {"Audio Decoder (wmav2)", "Video Decoder (wmv2)", "Output file", "Wave Dest"}},
        // Two audio streams: the first decoder is used, the second left
        // as it is.
        {"two-audio.wmv",
         {"-map", "1:a", "-map", "1:a", "-map", "0:v"},
         {"Audio Decoder (wmav2)", "Audio Decoder (wmav2) 0001", "Video Decoder (wmv2)", "Output file", "Wave Dest"}},
    };
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.name);
        const fs::path source =
            Make(order.name, Join({Picture(1), Tone(44100, 1), order.maps, {"-c:v", "wmv2", "-c:a", "wmav2"}}));
        RefPtr<FilterGraph> g = FilterGraph::Create();
        const fs::path wav = dir / (std::string(order.name) + ".tmp");
        const DecodeResult result = Decode(g.get(), source, wav);
        EXPECT_EQ(result.built, S_OK) << TextOf(result.reason);
        EXPECT_EQ(result.event, EC_COMPLETE) << TextOf(result.reason);

        auto names = FilterNames(*g);
        names.erase(names.begin()); // the source
        EXPECT_EQ(names, order.expected);
        if (RefPtr<Filter> video = FindFilter(*g, "Video Decoder (wmv2)"))
        {
            convert::PinList outputs;
            convert::CollectPins(video.get(), PinDirection::Output, outputs);
            RefPtr<Pin> other;
            EXPECT_EQ(outputs.at(0)->ConnectedTo(other), VFW_E_NOT_CONNECTED);
        }
        EXPECT_EQ(ReadWav(wav).channels, 1u);
    }
}

TEST_F(GraphTest, TwoFilesInARowLeaveNothingOfTheFirst)
{
    const fs::path first = Wma("first.wma", 1.0, 2);
    const fs::path second = Make("second.mp3", Join({Tone(22050, 1), {"-ac", "1", "-c:a", "libmp3lame"}}));
    RefPtr<FilterGraph> g = FilterGraph::Create();

    const DecodeResult a = Decode(g.get(), first, dir / "a.tmp");
    ASSERT_EQ(a.event, EC_COMPLETE) << TextOf(a.reason);
    const auto firstWav = ReadFile(dir / "a.tmp");

    const DecodeResult b = Decode(g.get(), second, dir / "b.tmp");
    ASSERT_EQ(b.event, EC_COMPLETE) << TextOf(b.reason);
    // Only the second file's filters, under their own names.
    EXPECT_EQ(FilterNames(*g),
              (std::vector<std::string>{second.string(), "Audio Decoder (mp3float)", "Output file", "Wave Dest"}));
    EXPECT_EQ(ReadFile(dir / "a.tmp"), firstWav) << "the second run touched the first file";
    const Wav wav = ReadWav(dir / "b.tmp");
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.pcm, ReferencePcm(second));
}

TEST_F(GraphTest, NoWaveDestRegisteredFailsTheBuildWithTheFileWriterAlone)
{
    const fs::path source = Wma("song.wma");
    ClassTable classes = ClassTable::Standard();
    classes.Unregister(CLSID_WaveDest);
    RefPtr<FilterGraph> g = FilterGraph::Create(classes);
    failure::Reason reason = failure::Reason::UnexpectedError;
    EXPECT_TRUE(Failed(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source, &reason)));
    EXPECT_STREQ(failure::Text(reason), "no WAV writer available");
    // No connection was tried, so no candidate was removed.
    EXPECT_EQ(FilterNames(*g), (std::vector<std::string>{source.string(), "Audio Decoder (wmav2)", "Output file"}));
}

TEST_F(GraphTest, ClassTableCreatesByIdentifierInAnyCase)
{
    const ClassTable classes = ClassTable::Standard();
    RefPtr<Filter> f;
    EXPECT_EQ(classes.CreateInstance("d99244b3-c802-433C-A0E9-A93562A792CA", f), S_OK);
    EXPECT_EQ(KindOf(f), "Wave Dest");
    EXPECT_EQ(classes.CreateInstance("8596E5F0-0DA5-11D0-BD21-00A0C911CE86", f), S_OK);
    ASSERT_TRUE(f && f->QueryFileSink());
    EXPECT_EQ(classes.CreateInstance("00000000-0000-0000-0000-000000000000", f), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(f);
    EXPECT_EQ(classes.CreateInstance("{D99244B3-C802-433c-A0E9-A93562A792CA}", f), RPC_S_INVALID_STRING_UUID);
}

TEST_F(GraphTest, ReadGraphEventWithoutAndWithCompletion)
{
    const fs::path source = Wma("song.wma", 1.0);
    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source), S_OK);

    // Nothing queued yet: code 0 at once, and the graph is left as it is.
    std::int32_t code = -1;
    EXPECT_EQ(convert::ReadGraphEvent(g.get(), code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g->State(), GraphState::Stopped);

    Announcements told;
    ASSERT_EQ(convert::RunDecodeGraph(g.get(), told.Target()), S_OK);
    ASSERT_TRUE(told.WaitFor(1));
    EXPECT_EQ(convert::ReadGraphEvent(g.get(), code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Completion stops the graph before the call returns; the file is whole.
    EXPECT_EQ(g->State(), GraphState::Stopped);
    convert::StopGraph(g.get());
    const Wav wav = ReadWav(dir / "out.tmp");
    EXPECT_EQ(wav.dataSize, wav.fileSize - 84);
    EXPECT_EQ(wav.pcm, ReferencePcm(source));
    // One run, one event.
    EXPECT_EQ(convert::ReadGraphEvent(g.get(), code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(told.Count(), 1);

    EXPECT_EQ(convert::ReadGraphEvent(nullptr, code), E_POINTER);
    EXPECT_EQ(code, 0);
}

TEST_F(GraphTest, StopDuringARunFromOtherThreadsTwice)
{
    // Long enough that the run is still going when Stop comes.
    const fs::path source = Wma("long.wma", 120.0, 2);
    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source), S_OK);
    Announcements told;
    ASSERT_EQ(convert::RunDecodeGraph(g.get(), told.Target()), S_OK);
    EXPECT_EQ(g->Run(), S_FALSE) << "a running graph runs once";
    // A decode run on a graph that runs already is refused, and the running
    // decode's events still go where they went.
    Announcements other;
    EXPECT_EQ(convert::RunDecodeGraph(g.get(), other.Target()), VFW_E_WRONG_STATE);

    // Two threads stop it at the same moment, and each again after that.
    std::thread a([&] {
        EXPECT_EQ(g->Stop(), S_OK);
        EXPECT_EQ(g->Stop(), S_OK);
    });
    std::thread b([&] {
        convert::StopGraph(g.get());
        convert::StopGraph(g.get());
    });
    a.join();
    b.join();
    EXPECT_EQ(g->State(), GraphState::Stopped);

    // A stopped run reports nothing, and its file is closed with sizes that
    // match what it holds.
    GraphEvent event;
    EXPECT_EQ(g->GetEvent(event, 0), E_ABORT);
    EXPECT_EQ(told.Count(), 0);
    const Wav wav = ReadWav(dir / "out.tmp");
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.dataSize, wav.fileSize - 84);
    EXPECT_LT(wav.fileSize, 84u + 120u * 44100u * 4u) << "the run was not stopped";
}

TEST_F(GraphTest, LinksDoNotOwnAndRemovalUnlinks)
{
    RefPtr<FilterGraph> g = FilterGraph::Create();
    RefPtr<Filter> waveDest;
    RefPtr<Filter> writer;
    ASSERT_EQ(g->Classes().CreateInstance(CLSID_WaveDest, waveDest), S_OK);
    ASSERT_EQ(g->Classes().CreateInstance(CLSID_FileWriter, writer), S_OK);
    EXPECT_EQ(waveDest->RefCount(), 1u);

    ASSERT_EQ(g->AddFilter(waveDest, "Wave Dest"), S_OK);
    ASSERT_EQ(g->AddFilter(writer, "Output file"), S_OK);
    EXPECT_EQ(waveDest->RefCount(), 2u);

    Pin& out = waveDest->PinAt(1);
    Pin& in = writer->PinAt(0);
    ASSERT_EQ(g->ConnectDirect(&out, &in), S_OK);
    EXPECT_EQ(waveDest->RefCount(), 2u);
    EXPECT_EQ(writer->RefCount(), 2u);
    EXPECT_EQ(g->ConnectDirect(&out, &in), VFW_E_ALREADY_CONNECTED);
    {
        // A pin handed out counts on its filter.
        RefPtr<Pin> other;
        ASSERT_EQ(in.ConnectedTo(other), S_OK);
        EXPECT_EQ(&other->Owner(), waveDest.get());
        EXPECT_EQ(waveDest->RefCount(), 3u);
    }
    EXPECT_EQ(waveDest->RefCount(), 2u);

    ASSERT_EQ(g->RemoveFilter(writer.get()), S_OK);
    EXPECT_EQ(writer->RefCount(), 1u);
    EXPECT_TRUE(writer->Name().empty());
    RefPtr<Pin> other;
    EXPECT_EQ(out.ConnectedTo(other), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(g->RemoveFilter(writer.get()), VFW_E_NOT_FOUND);

    // A name asked for twice gets a number.
    RefPtr<Filter> second;
    g->Classes().CreateInstance(CLSID_WaveDest, second);
    EXPECT_EQ(g->AddFilter(second, "Wave Dest"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(second->Name(), "Wave Dest 0001");

    g.reset();
    EXPECT_EQ(waveDest->RefCount(), 1u) << "the graph let go of its filters";
    EXPECT_EQ(second->RefCount(), 1u);
}

TEST_F(GraphTest, ConnectDirectNegotiatesTheMediaType)
{
    const fs::path source = Make("clip.wmv", Join({Picture(1), Tone(44100, 1), {"-c:v", "wmv2", "-c:a", "wmav2"}}));
    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(g->RenderFile(source), S_OK);
    RefPtr<Filter> video = FindFilter(*g, "Video Decoder (wmv2)");
    RefPtr<Filter> audio = FindFilter(*g, "Audio Decoder (wmav2)");
    ASSERT_TRUE(video && audio);
    g->RemoveFilter(FindFilter(*g, "Video Renderer").get());
    g->RemoveFilter(FindFilter(*g, "Audio Renderer").get());
    RefPtr<Filter> waveDest;
    g->Classes().CreateInstance(CLSID_WaveDest, waveDest);
    g->AddFilter(waveDest, "Wave Dest");

    EXPECT_EQ(convert::ConnectFilters(g.get(), video.get(), waveDest.get()), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(g->ConnectDirect(&waveDest->PinAt(0), &audio->PinAt(1)), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(convert::ConnectFilters(g.get(), audio.get(), waveDest.get()), S_OK);
    MediaType type;
    ASSERT_EQ(waveDest->PinAt(0).ConnectionMediaType(type), S_OK);
    EXPECT_EQ(type.major, MajorType::Audio);
    EXPECT_EQ(type.sampleRate, 44100);

    // The Wave Dest's output goes to a File Writer already in the graph, or
    // nowhere: nothing else takes WAV bytes.
    EXPECT_EQ(g->Render(&waveDest->PinAt(1)), VFW_E_CANNOT_RENDER);
    ASSERT_EQ(convert::AddFileWriter(g.get(), dir / "out.tmp"), S_OK);
    EXPECT_EQ(convert::RenderOutputPins(g.get(), waveDest.get()), S_OK);
    EXPECT_EQ(KindOf(Upstream(*FindFilter(*g, "Output file"))), "Wave Dest");
}

// Runs a built graph to its event.
GraphEvent RunToEvent(FilterGraph& g)
{
    Announcements told;
    convert::RunDecodeGraph(&g, told.Target());
    GraphEvent event;
    if (told.WaitFor(1))
        g.GetEvent(event, 0);
    g.Stop();
    return event;
}

TEST_F(GraphTest, TheTemporaryFileIsNewAndPrivate)
{
    const fs::path source = Wma("song.wma");
    RefPtr<FilterGraph> g = FilterGraph::Create();

    ASSERT_EQ(convert::BuildDecodeGraph(dir / "new.tmp", g.get(), source), S_OK);
    EXPECT_EQ(RunToEvent(*g).code, EC_COMPLETE);
    struct stat info
    {
    };
    ASSERT_EQ(::stat((dir / "new.tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file already at the path is never written into.
    const std::string planted = "somebody else's file";
    WriteFile(dir / "taken.tmp", reinterpret_cast<const std::uint8_t*>(planted.data()), planted.size());
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "taken.tmp", g.get(), source), S_OK);
    const GraphEvent event = RunToEvent(*g);
    EXPECT_EQ(event.code, EC_ERRORABORT);
    EXPECT_EQ(TextOf(event.reason), "the temporary file exists already");
    const auto bytes = ReadFile(dir / "taken.tmp");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), planted);
}

TEST_F(GraphTest, AWriteThatFailsEndsTheRunWithAReason)
{
    const fs::path source = Wma("song.wma", 2.0);
    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source), S_OK);

    // The file system refuses to let the file grow past 64 KiB.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const GraphEvent event = RunToEvent(*g);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(event.code, EC_ERRORABORT);
    EXPECT_EQ(event.param1, E_FILE_TOO_LARGE);
    EXPECT_EQ(TextOf(event.reason), "file too large for the temporary folder");
}

std::uint64_t U64(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return U32(b, at) | (std::uint64_t{U32(b, at + 4)} << 32);
}

// A source whose length comes near what 32-bit sizes hold (here the limit is
// lowered) gets the room for 64-bit sizes: under the limit a RIFF file with a
// 'JUNK' chunk, past it an RF64 file. The encoder's reader and FFmpeg read
// both as the source's samples.
TEST_F(GraphTest, PastTheRiffSizeLimitAWavFileBecomesRf64)
{
    const fs::path source = Wma("song.wma", 2.0);
    const std::vector<std::int16_t> reference = ReferencePcm(source);
    ASSERT_FALSE(reference.empty());
    struct Case
    {
        std::uint64_t limit;
        const char* riff;
        const char* room;
    };
    for (const Case& c : {Case{100000, "RF64", "ds64"}, Case{600000, "RIFF", "JUNK"}})
    {
        SCOPED_TRACE(c.riff);
        const fs::path out = dir / (std::string(c.riff) + ".tmp");
        RefPtr<FilterGraph> g = FilterGraph::Create();
        ASSERT_EQ(convert::BuildDecodeGraph(out, g.get(), source), S_OK);
        auto* waveDest = dynamic_cast<WaveDest*>(FindFilter(*g, "Wave Dest").get());
        ASSERT_NE(waveDest, nullptr);
        // The length the source tells: 2 s of 16-bit stereo at 44.1 kHz.
        const std::uint64_t expected = waveDest->ExpectedFileSize();
        EXPECT_NEAR(static_cast<double>(expected), 84 + 2.0 * 44100 * 4, 0.1 * 44100 * 4);
        waveDest->SetRiffSizeLimitForTesting(c.limit);
        ASSERT_EQ(RunToEvent(*g).code, EC_COMPLETE);

        const std::vector<std::uint8_t> b = ReadFile(out);
        ASSERT_GT(b.size(), 84u);
        const std::uint64_t dataSize = b.size() - 84;
        EXPECT_EQ(dataSize, reference.size() * 2);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), c.riff);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
        EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), c.room);
        EXPECT_EQ(U32(b, 16), 28u);
        EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 52), "fmt ");
        EXPECT_EQ(std::string(b.begin() + 76, b.begin() + 80), "data");
        if (std::string(c.riff) == "RF64")
        {
            EXPECT_EQ(U32(b, 4), 0xFFFFFFFFu);
            EXPECT_EQ(U32(b, 80), 0xFFFFFFFFu);
            EXPECT_EQ(U64(b, 20), b.size() - 8);
            EXPECT_EQ(U64(b, 28), dataSize);
            EXPECT_EQ(U64(b, 36), dataSize / 4);
        }
        else
        {
            EXPECT_EQ(U32(b, 4), b.size() - 8);
            EXPECT_EQ(U32(b, 80), dataSize);
        }

        CWavMapping wav;
        ASSERT_EQ(TextOf(wav.Open(out)), TextOf(std::nullopt));
        EXPECT_EQ(wav.Channels(), 2);
        EXPECT_EQ(wav.SampleRate(), 44100u);
        ASSERT_EQ(wav.PcmBytes(), dataSize);
        EXPECT_EQ(ToSamples(wav.PcmData(), wav.PcmBytes()), reference);
        EXPECT_EQ(ReferencePcm(out), reference);
    }
}

// A source that tells a far shorter length than it holds (a chained Ogg file
// tells only its last part's) has the same room for 64-bit sizes: past 4 GiB
// (here the lowered limit) it becomes RF64 with every sample, instead of
// failing after hours of decoding.
TEST_F(GraphTest, ASourceFarLongerThanItSaysStillBecomesRf64)
{
    const fs::path first = Make("first.ogg", Join({Tone(44100, 4.0), {"-ac", "2", "-c:a", "libvorbis"}}));
    const fs::path last = Make("last.ogg", Join({Tone(44100, 1.0), {"-ac", "2", "-c:a", "libvorbis"}}));
    std::vector<std::uint8_t> chained = ReadFile(first);
    const std::vector<std::uint8_t> tail = ReadFile(last);
    chained.insert(chained.end(), tail.begin(), tail.end());
    const fs::path source = dir / "chained.ogg";
    WriteFile(source, chained);

    RefPtr<FilterGraph> g = FilterGraph::Create();
    ASSERT_EQ(convert::BuildDecodeGraph(dir / "out.tmp", g.get(), source), S_OK);
    auto* waveDest = dynamic_cast<WaveDest*>(FindFilter(*g, "Wave Dest").get());
    ASSERT_NE(waveDest, nullptr);
    EXPECT_LT(waveDest->ExpectedFileSize(), 84 + 1.1 * 44100 * 4);
    waveDest->SetRiffSizeLimitForTesting(400000);

    ASSERT_EQ(RunToEvent(*g).code, EC_COMPLETE);
    const std::vector<std::uint8_t> b = ReadFile(dir / "out.tmp");
    ASSERT_GT(b.size(), 84u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RF64");
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "ds64");
    EXPECT_EQ(U64(b, 28), b.size() - 84);
    CWavMapping wav;
    ASSERT_EQ(TextOf(wav.Open(dir / "out.tmp")), TextOf(std::nullopt));
    EXPECT_GT(wav.PcmBytes(), 4.9 * 44100 * 4);
}

TEST_F(GraphTest, DamagedDataIsSkippedAndTheRestKept)
{
    for (const char* codec : {"wmav2", "libmp3lame"})
    {
        SCOPED_TRACE(codec);
        const std::string ext = std::string(codec) == "wmav2" ? ".wma" : ".mp3";
        const fs::path whole = Make(std::string("whole") + ext, Join({Tone(44100, 3), {"-ac", "2", "-c:a", codec}}));
        auto bytes = ReadFile(whole);
        // A few damaged bytes in the middle of the data.
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i)
            bytes[i] ^= 0xFF;
        const fs::path damaged = dir / (std::string("damaged") + ext);
        WriteFile(damaged, bytes.data(), bytes.size());

        RefPtr<FilterGraph> g = FilterGraph::Create();
        const fs::path wavPath = dir / (std::string(codec) + ".tmp");
        ASSERT_EQ(convert::BuildDecodeGraph(wavPath, g.get(), damaged), S_OK);
        const GraphEvent event = RunToEvent(*g);
        EXPECT_EQ(event.code, EC_COMPLETE) << TextOf(event.reason);
        // What a player makes of the file, no less.
        const Wav wav = ReadWav(wavPath);
        EXPECT_GT(wav.pcm.size(), 44100u * 2u * 5u / 2u) << "more than the damage was lost";
        EXPECT_EQ(wav.pcm, ReferencePcm(damaged));
    }
}

// One graph builds one file after the other: each build's reason is its
// own, never one a file before it left behind.
TEST_F(GraphTest, AGraphReusedForEveryFileTellsOnlyTheLastBuildsReason)
{
    const fs::path wma = Wma("song.wma");
    const fs::path text = dir / "notes.wma";
    const std::string words = "no music here, only words";
    WriteFile(text, std::vector<std::uint8_t>(words.begin(), words.end()));
    struct Case
    {
        const char* what;
        fs::path source;
        std::string reason; // "(no reason)" for a build that succeeds
    };
    const Case cases[] = {
        {"a text file", text, "not a media file"},
        {"a media file after it", wma, "(no reason)"},
        {"a file that is not there", dir / "missing.wma", "file not found"},
        {"a media file again", wma, "(no reason)"},
    };
    RefPtr<FilterGraph> g = FilterGraph::Create();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        convert::EmptyGraph(g.get());
        const HRESULT hr = g->RenderFile(c.source);
        EXPECT_EQ(Failed(hr), c.reason != "(no reason)");
        EXPECT_EQ(TextOf(g->LastError()), c.reason);
    }
    // A refusal for the graph's state has no reason of its own, and none that
    // is left over.
    g->RenderFile(text);
    ASSERT_EQ(g->Run(), S_OK);
    EXPECT_EQ(g->RenderFile(wma), VFW_E_NOT_STOPPED);
    EXPECT_EQ(TextOf(g->LastError()), "(no reason)");
    g->Stop();
}

TEST_F(GraphTest, RunningWithNothingConnectedReportsAnError)
{
    RefPtr<FilterGraph> g = FilterGraph::Create();
    const GraphEvent event = RunToEvent(*g);
    EXPECT_EQ(event.code, EC_ERRORABORT);
    EXPECT_EQ(TextOf(event.reason), "nothing to decode");
}
}
