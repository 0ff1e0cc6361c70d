// The batch controller end to end, without a window: real media files made by
// the ffmpeg command, the real decode graph, the real encoder library.

#include "settings/OutputSettings.h"
#include "support/ConversionTestHost.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

#include <gtest/gtest.h>

#include "convert/decode/DecodeGraph.h"
#include "res/Strings.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace
{
namespace fs = std::filesystem;
using res::kStatusDecoding;
using res::kStatusDone;
using res::kStatusEncoding;
using res::kStatusWait;
using testsupport::ConversionTestHost;

// Whether this process holds a descriptor open on the file.
bool OpenInThisProcess(const fs::path& file)
{
    std::error_code ec;
    const fs::path wanted = fs::canonical(file, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == wanted)
            return true;
    }
    return false;
}

// Every file below a folder as it stands: a regular file by its bytes, a
// link by its target, a folder as such. What a conversion must not touch
// compares equal before and after.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(root).string();
        if (it->is_symlink())
            entries[name] = "link to " + fs::read_symlink(path).string();
        else if (it->is_directory())
            entries[name] = "folder";
        else
        {
            const auto bytes = testsupport::ReadFile(path);
            entries[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return entries;
}

bool IsMp3(const fs::path& file)
{
    return fs::is_regular_file(fs::symlink_status(file)) && testsupport::FirstFrameBitrate(file) > 0;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// Limits the size of any file this process writes, as a full disk would, for
// its lifetime; a write past it fails instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_old;
        small.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_previous);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_previous)(int) = nullptr;
    bool m_set = false;
};

// Seconds of audio in an MP3 (or any) file, as FFmpeg decodes it.
double DecodedSeconds(const fs::path& file)
{
    const auto pcm = testsupport::ReferencePcm(file, {"-ac", "1", "-ar", "44100"});
    return static_cast<double>(pcm.size()) / 44100.0;
}

class ConversionControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever an earlier, failed run left behind.
        for (const auto& entry : fs::directory_iterator(testsupport::TempDir()))
            if (entry.path().extension() == ".wav")
                fs::remove(entry.path());
        SaveSettings(128, 0, "");
    }

    static void SaveSettings(int bps, int folderChoose, const std::string& folder, int existingFiles = 0)
    {
        OutputSettings settings;
        settings.m_nBps = bps;
        settings.m_nFolderChoose = folderChoose;
        settings.m_strSpecFolder = folder;
        settings.m_strPrefix = "_out";
        settings.m_nExistingFiles = existingFiles;
        settings.Save();
    }

    fs::path Wma(const std::string& name, int seconds = 2)
    {
        const fs::path file = dir / name;
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(testsupport::MakeWma(file, seconds));
        return file;
    }
    fs::path Wmv(const std::string& name)
    {
        const fs::path file = dir / name;
        EXPECT_TRUE(testsupport::MakeWmv(file, 2, 660));
        return file;
    }
    fs::path Mp3(const std::string& name)
    {
        const fs::path file = dir / name;
        EXPECT_TRUE(testsupport::MakeMp3(file, 2, 160, 330));
        return file;
    }

    bool RunBatch(int timeoutMs = 120000)
    {
        controller.OnConvertAll();
        return host.RunUntil([this] { return controller.IsIdle(); }, timeoutMs);
    }

    testsupport::TestFolder dir;
    ConversionTestHost host;
    CConversionController controller{host, host};
};

const std::vector<std::string> kFullTurn = {kStatusDecoding, kStatusEncoding, kStatusDone};

TEST_F(ConversionControllerTest, ConvertsEveryRowInOrderIntoMp3FilesOfTheSourceLength)
{
    const fs::path wma = Wma("one.wma"), wmv = Wmv("two.wmv"), mp3 = Mp3("three.mp3");
    for (const auto& file : {wma, wmv, mp3})
        host.AddRow(file.string());
    std::vector<std::pair<std::string, std::string>> order;
    host.onStatus = [&](const std::string& path, const std::string& status) { order.emplace_back(path, status); };

    ASSERT_TRUE(RunBatch());

    // Each output is checked, which the row shows as encoding.
    using Step = RowState::Step;
    for (const auto& file : {wma, wmv, mp3})
    {
        EXPECT_EQ(host.history[file.string()], kFullTurn) << file;
        EXPECT_EQ(host.steps[file.string()],
                  (std::vector<Step>{Step::Decoding, Step::Encoding, Step::Checking, Step::Done}))
            << file;
    }
    // Files overlap, but decode one at a time and end in list order.
    for (const std::string status : {kStatusDecoding, kStatusDone})
    {
        std::vector<std::string> files;
        for (const auto& [path, reached] : order)
            if (reached == status)
                files.push_back(path);
        EXPECT_EQ(files, (std::vector<std::string>{wma.string(), wmv.string(), mp3.string()})) << status;
    }

    for (const auto& output : {dir / "one_out.mp3", dir / "two_out.mp3", dir / "three_out.mp3"})
    {
        ASSERT_TRUE(fs::exists(output)) << output;
        EXPECT_NEAR(DecodedSeconds(output), 2.0, 0.05) << output;
        EXPECT_EQ(testsupport::FirstFrameBitrate(output), 128) << output;
    }
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
    EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
    // Each source was closed when its turn ended.
    for (const auto& file : {wma, wmv, mp3})
        EXPECT_FALSE(OpenInThisProcess(file)) << file;
    EXPECT_FALSE(controller.IsConverting());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    // Encodes side by side share the view, one file at a time.
    EXPECT_GE(host.progress.Shows(), 1);
    EXPECT_LE(host.progress.Shows(), 3);
    EXPECT_EQ(host.progress.Hides(), host.progress.Shows());
}

TEST_F(ConversionControllerTest, FailedFilesSayWhyAndTheBatchGoesOn)
{
    const fs::path first = Wma("first.wma"), last = Wma("last.wma");
    const fs::path text = dir / "notes.wma";
    std::ofstream(text) << "these are not the sounds you are looking for\n";
    const fs::path empty = dir / "empty.wma";
    std::ofstream{empty};
    const fs::path missing = dir / "gone.wma";
    for (const auto& file : {first, text, empty, missing, last})
        host.AddRow(file.string());

    ASSERT_TRUE(RunBatch());

    EXPECT_EQ(host.StatusOf(first.string()), kStatusDone);
    EXPECT_EQ(host.StatusOf(last.string()), kStatusDone);
    for (const auto& file : {text, empty, missing})
    {
        const std::string status = host.StatusOf(file.string());
        EXPECT_EQ(status.rfind("Failed: ", 0), 0u) << file << ": " << status;
        EXPECT_GT(status.size(), std::string("Failed: ").size()) << file;
        EXPECT_FALSE(fs::exists(dir / (file.stem().string() + "_out.mp3"))) << file;
        // The rows are told where: the source never decoded.
        EXPECT_EQ(status, res::kStatusFailedPrefix + std::string(host.failures[file.string()].Text())) << file;
        EXPECT_EQ(host.failures[file.string()].stage, failure::Stage::Decode) << file;
    }
    EXPECT_EQ(host.failures.size(), 3u);
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, EncodeFailuresAreReportedNotDone)
{
    const fs::path source = Wma("song.wma");
    host.AddRow(source.string());

    // No encoder library where it should be.
    controller.SetEncoderLibrary(dir / "no-such-library.so");
    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(source.string()), "Failed: encoder library not found");
    EXPECT_EQ(host.failures[source.string()].stage, failure::Stage::Check);

    // An output folder that cannot be written: a file stands where it should be.
    controller.SetEncoderLibrary({});
    const fs::path notAFolder = dir / "plain-file";
    std::ofstream(notAFolder) << "x";
    SaveSettings(128, 1, notAFolder.string());
    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(source.string()), "Failed: output folder cannot be written");
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, CancelDuringDecodeStartsNoEncodeAndConvertAllStartsOver)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(a.string()) == kStatusDecoding; }));
    EXPECT_TRUE(controller.OnUpdateCancelConversion());
    controller.OnCancelConversion();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();

    // The file under way was cancelled, the next one never started; both
    // read "Wait".
    EXPECT_EQ(host.StatusOf(a.string()), kStatusWait);
    EXPECT_EQ(host.StateOf(a.string()).step, RowState::Step::Cancelled);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusWait);
    EXPECT_EQ(host.StateOf(b.string()).step, RowState::Step::Wait);
    EXPECT_EQ(host.progress.Shows(), 0);
    EXPECT_TRUE(controller.IsIdle());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());

    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(a.string()), kStatusDone);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusDone);
}

TEST_F(ConversionControllerTest, CancelDuringEncodeLeavesNoOutputAndTheRowWaiting)
{
    const fs::path longFile = Wma("long.wma", 60), next = Wma("next.wma");
    host.AddRow(longFile.string());
    host.AddRow(next.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(longFile.string()) == kStatusEncoding; }));
    controller.OnCancelConversion();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();

    EXPECT_EQ(host.StatusOf(longFile.string()), kStatusWait);
    EXPECT_EQ(host.StatusOf(next.string()), kStatusWait);
    // next may have been decoding meanwhile, but nothing of it is left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "next_out.mp3")));
    // No partial file that looks complete: nothing at all.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "long_out.mp3")));
    EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
    EXPECT_EQ(host.progress.Shows(), host.progress.Hides());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, ConvertAllRightAfterCancelIsNotDisturbedByTheCancelledWorker)
{
    const fs::path longFile = Wma("long.wma", 60), b = Wma("b.wma");
    host.AddRow(longFile.string());
    host.AddRow(b.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(longFile.string()) == kStatusEncoding; }));
    controller.OnCancelConversion();
    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }, 180000));

    EXPECT_EQ(host.StatusOf(longFile.string()), kStatusDone);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusDone);
    // The first batch's turn ends at "Wait"; the second batch's runs whole.
    const std::vector<std::string> expected = {kStatusDecoding, kStatusEncoding, kStatusWait,
                                               kStatusDecoding, kStatusEncoding, kStatusDone};
    EXPECT_EQ(host.history[longFile.string()], expected);
    // b may have begun its decode while the long file encoded; if so, that
    // turn too ended at "Wait", and the second batch's turn is whole.
    const std::vector<std::string>& turns = host.history[b.string()];
    ASSERT_GE(turns.size(), kFullTurn.size());
    EXPECT_EQ(std::vector<std::string>(turns.end() - static_cast<std::ptrdiff_t>(kFullTurn.size()), turns.end()),
              kFullTurn);
    if (turns.size() > kFullTurn.size())
    {
        EXPECT_EQ(turns[turns.size() - kFullTurn.size() - 1], kStatusWait);
    }
    EXPECT_NEAR(DecodedSeconds(dir / "long_out.mp3"), 60.0, 0.05);
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, RowsRemovedDuringABatchAreStillConverted)
{
    // More files than can be under way at once, so that the last ones wait.
    std::vector<fs::path> files;
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        files.push_back(Wma(std::string(name) + ".wma"));
    for (const auto& file : files)
        host.AddRow(file.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(files[0].string()) == kStatusDone; }));
    // "Remove Done" while the batch goes on, and the rows still waiting for
    // their turn removed too.
    std::vector<std::string> waiting;
    for (const auto& row : host.rows)
        if (row.status == kStatusWait)
            waiting.push_back(row.path);
    ASSERT_FALSE(waiting.empty());
    std::erase_if(host.rows, [&](const auto& row) { return row.status == kStatusDone || row.status == kStatusWait; });
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));

    for (const auto& row : host.rows)
        EXPECT_EQ(row.status, kStatusDone) << row.path;
    for (const std::string& path : waiting)
    {
        EXPECT_TRUE(fs::exists(dir / (fs::path(path).stem().string() + "_out.mp3"))) << path;
        EXPECT_TRUE(host.history[path].empty()) << path;
    }
}

TEST_F(ConversionControllerTest, OutputsNeverOverwriteASourceOrEachOther)
{
    // a.wma and a.mp3 beside each other both name a_out.mp3; a_out.mp3 is
    // also a source of the list.
    const fs::path wma = Wma("a.wma"), mp3 = Mp3("a.mp3"), outSource = Mp3("a_out.mp3");
    const auto outSourceBytes = testsupport::ReadFile(outSource);
    for (const auto& file : {wma, mp3})
        host.AddRow(file.string());
    host.AddRow(outSource.string());

    ASSERT_TRUE(RunBatch());

    for (const auto& file : {wma, mp3, outSource})
        EXPECT_EQ(host.StatusOf(file.string()), kStatusDone) << file;
    EXPECT_EQ(testsupport::ReadFile(outSource), outSourceBytes);
    EXPECT_TRUE(fs::exists(dir / "a_out (2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "a_out (3).mp3"));
    EXPECT_TRUE(fs::exists(dir / "a_out_out.mp3"));

    // An MP3 source whose specific folder is its own folder keeps its bytes.
    host.rows.clear();
    host.AddRow(mp3.string());
    const auto mp3Bytes = testsupport::ReadFile(mp3);
    SaveSettings(128, 1, dir.Root().string());
    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(mp3.string()), kStatusDone);
    EXPECT_EQ(testsupport::ReadFile(mp3), mp3Bytes);
}

TEST_F(ConversionControllerTest, ASettingsChangeReachesTheFilesNotYetStarted)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    host.onStatus = [&](const std::string& path, const std::string& status) {
        // b's turn starts once a has decoded.
        if (path == a.string() && status == kStatusDecoding)
            SaveSettings(192, 1, elsewhere.string());
    };

    ASSERT_TRUE(RunBatch());

    EXPECT_EQ(testsupport::FirstFrameBitrate(dir / "a_out.mp3"), 128);
    EXPECT_EQ(testsupport::FirstFrameBitrate(elsewhere / "b.mp3"), 192);
}

TEST_F(ConversionControllerTest, ClosingDuringAnEncodeWaitsForTheWorkerWithoutBlocking)
{
    const fs::path longFile = Wma("long.wma", 60);
    host.AddRow(longFile.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(longFile.string()) == kStatusEncoding; }));
    const int idleBefore = host.idleCalls;
    EXPECT_FALSE(controller.PrepareToClose());
    ASSERT_TRUE(host.RunUntil([&] { return host.idleCalls > idleBefore && controller.IsIdle(); }));
    EXPECT_TRUE(controller.PrepareToClose());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, AnEmptyListLeavesEverythingIdle)
{
    controller.OnConvertAll();
    EXPECT_TRUE(controller.IsIdle());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    EXPECT_TRUE(controller.PrepareToClose());
}

// What stands at an output path before a batch stays byte for byte unless the
// file's output is complete, and then only the row's own output path changes:
// links there are replaced as entries, never written through.
TEST_F(ConversionControllerTest, NothingAtAnOutputPathChangesUntilTheOutputIsComplete)
{
    const std::string known = "bytes that were here before the batch\n";
    const auto put = [&](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << known;
    };
    const std::string failed = res::kStatusFailedPrefix;

    struct Case
    {
        const char* name;
        // Makes the sources and whatever stands in their way; the sources.
        std::function<std::vector<fs::path>()> arrange;
        int bps = 128;
        int replaceExisting = 0;
        bool missingLibrary = false;
        bool cancelWhileEncoding = false;
        rlim_t fileSizeLimit = 0;
        std::vector<std::string> statuses;
        // Paths under the test folder that may change (replaced or new),
        // each of which then holds an MP3.
        std::set<std::string> written;
        // Decoding starts at all.
        bool decodes = true;
        // A fake encoder library to load instead of the real one.
        const char* fakeLibrary = nullptr;
        // The stage the first file failed at, where it matters.
        std::optional<failure::Stage> stage = std::nullopt;
    };
    // One case a row reads better than one field a line.
    // clang-format off
    const std::vector<Case> cases = {
        {"missing library", [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 1)}; }, 128, 0, true,
         false, 0, {failed + "encoder library not found"}, {}, false},
        {.name = "library without an entry point",
         .arrange = [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 1)}; },
         .statuses = {failed + "encoder library is incomplete"},
         .written = {},
         .decodes = false,
         .fakeLibrary = "libfake_lame_no_version.so"},
        {"refused bitrate", [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 1)}; }, 24, 0, false, false,
         0, {failed + "bitrate not supported"}, {}, false},
        {"disk full while encoding",
         [&] {
             put(dir / "a_out.mp3");
             // 8 kHz mono: the temporary WAV (16 KB/s) fits, the MP3 at
             // 320 kbit/s (40 KB/s) does not.
             const fs::path source = dir / "a.wma";
             EXPECT_TRUE(testsupport::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-ac", "1",
                                              "-ar", "8000", "-c:a", "wmav2", source.string()}));
             return std::vector{source};
         },
         320, 0, false, false, 256 * 1024, {failed}, {}},
        {.name = "an encoder that loses frames, replacing",
         .arrange = [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 2)}; },
         .replaceExisting = 1,
         .statuses = {failed + "MP3 file did not check out"},
         .written = {},
         .fakeLibrary = "libfake_lame_short.so",
         .stage = failure::Stage::Check},
        {"cancel while encoding", [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 60)}; }, 128, 0,
         false, true, 0, {kStatusWait}, {}},
        {"hard link, replacing",
         [&] {
             put(dir / "other.bin");
             fs::create_hard_link(dir / "other.bin", dir / "a_out.mp3");
             return std::vector{Wma("a.wma", 1)};
         },
         128, 1, false, false, 0, {kStatusDone}, {"a_out.mp3"}},
        {"symlink, replacing",
         [&] {
             put(dir / "other.bin");
             fs::create_symlink("other.bin", dir / "a_out.mp3");
             return std::vector{Wma("a.wma", 1)};
         },
         128, 1, false, false, 0, {kStatusDone}, {"a_out.mp3"}},
        {"symlink, keeping",
         [&] {
             put(dir / "other.bin");
             fs::create_symlink("other.bin", dir / "a_out.mp3");
             return std::vector{Wma("a.wma", 1)};
         },
         128, 0, false, false, 0, {kStatusDone}, {"a_out (2).mp3"}},
        {"unrelated file, keeping", [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 1)}; }, 128, 0,
         false, false, 0, {kStatusDone}, {"a_out (2).mp3"}},
        {"unrelated file, replacing", [&] { put(dir / "a_out.mp3"); return std::vector{Wma("a.wma", 1)}; }, 128, 1,
         false, false, 0, {kStatusDone}, {"a_out.mp3"}},
        // In a folder that ignores case, "Song_out.mp3" and "song_out.mp3"
        // are one file: a hard link at the second name stands for it.
        {"two sources differing only in case, replacing",
         [&] {
             put(dir / "Song_out.mp3");
             fs::create_hard_link(dir / "Song_out.mp3", dir / "song_out.mp3");
             const fs::path first = Wma("Song.wma", 1);
             const fs::path second = dir / "song.wma";
             EXPECT_TRUE(testsupport::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-c:a", "wmav2",
                                              second.string()}));
             return std::vector{first, second};
         },
         128, 1, false, false, 0, {kStatusDone, kStatusDone}, {"Song_out.mp3", "song_out (2).mp3"}},
        {"two names of one folder",
         [&] {
             put(dir / "real" / "a_out.mp3");
             fs::create_directory_symlink("real", dir / "alias");
             const fs::path first = Wma("real/a.wma", 1);
             const fs::path second = dir / "alias" / "a.mp3";
             EXPECT_TRUE(testsupport::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-c:a",
                                              "libmp3lame", second.string()}));
             return std::vector{first, second};
         },
         128, 1, false, false, 0, {kStatusDone, kStatusDone}, {"real/a_out.mp3", "real/a_out (2).mp3"}},
    };
    // clang-format on

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        host.rows.clear();
        host.history.clear();
        SaveSettings(c.bps, 0, "", c.replaceExisting);
        controller.SetEncoderLibrary(c.missingLibrary ? dir / "no-such-library.so"
                                     : c.fakeLibrary  ? fs::path(FAKE_LAME_DIR) / c.fakeLibrary
                                                      : fs::path());
        const std::vector<fs::path> sources = c.arrange();
        for (const auto& source : sources)
            host.AddRow(source.string());
        const auto before = Snapshot(dir);

        {
            std::optional<FileSizeLimit> limit;
            if (c.fileSizeLimit != 0)
            {
                ASSERT_TRUE(limit.emplace(c.fileSizeLimit).Set());
            }
            controller.OnConvertAll();
            if (c.cancelWhileEncoding)
            {
                ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(sources[0].string()) == kStatusEncoding; }));
                controller.OnCancelConversion();
            }
            ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
        }

        for (std::size_t i = 0; i < sources.size(); ++i)
        {
            const std::string status = host.StatusOf(sources[i].string());
            EXPECT_TRUE(StartsWith(status, c.statuses[i])) << sources[i] << ": " << status;
            if (c.statuses[i] == failed)
            {
                EXPECT_GT(status.size(), failed.size()) << "a failure names its reason";
            }
            const auto& history = host.history[sources[i].string()];
            EXPECT_EQ(std::count(history.begin(), history.end(), kStatusDecoding), c.decodes ? 1 : 0);
        }
        if (c.stage)
        {
            EXPECT_EQ(host.failures[sources[0].string()].stage, *c.stage);
        }
        const auto after = Snapshot(dir);
        for (const auto& [name, content] : before)
        {
            if (c.written.count(name))
                continue;
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_TRUE(after.at(name) == content)
                << name << " changed: " << after.at(name).size() << " bytes, was " << content.size();
        }
        for (const auto& [name, content] : after)
        {
            if (before.count(name))
                continue;
            EXPECT_TRUE(c.written.count(name)) << name << " appeared";
        }
        for (const std::string& name : c.written)
        {
            EXPECT_TRUE(IsMp3(dir / name)) << name;
            if (before.count(name))
            {
                EXPECT_NE(after.at(name), before.at(name)) << name;
            }
        }
        EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
    }
}

// Keeping and replacing an MP3 that is already at an output's name, against
// what may stand there (what skipping does is SkipDecisionTest's). The
// source a.wma goes into its own folder as a.mp3.
TEST_F(ConversionControllerTest, EachChoiceForAnExistingOutputDoesWhatItSays)
{
    const fs::path sourceMp3 = dir / "made.mp3";
    ASSERT_TRUE(testsupport::MakeMp3(sourceMp3, 1, 128, 330));
    const fs::path stock = dir.Root().parent_path() / (dir.Root().filename().string() + "-stock.mp3");
    fs::copy_file(sourceMp3, stock, fs::copy_options::overwrite_existing);
    const auto stockMp3 = testsupport::ReadFile(stock);

    // Sets the file's modification time `seconds` from the source's.
    const auto dated = [&](const fs::path& file, const fs::path& source, int seconds) {
        fs::last_write_time(file, fs::last_write_time(source) + std::chrono::seconds(seconds));
    };
    enum Existing
    {
        Absent,
        UpToDate,
        Older,
        Empty,
        NotAnMp3,
        Symlink,
        TheSourceItself
    };
    const auto arrange = [&](Existing existing, const fs::path& source) {
        const fs::path output = dir / "a.mp3";
        switch (existing)
        {
        case Absent:
            break;
        case UpToDate:
        case Older:
            fs::copy_file(stock, output);
            dated(output, source, existing == UpToDate ? 10 : -100);
            break;
        case Empty:
            std::ofstream(output).close();
            dated(output, source, 10);
            break;
        case NotAnMp3:
            std::ofstream(output) << "notes, newer than the source\n";
            dated(output, source, 10);
            break;
        case Symlink:
            // A link to an up-to-date MP3 is not that MP3.
            fs::copy_file(stock, dir / "elsewhere.mp3");
            dated(dir / "elsewhere.mp3", source, 10);
            fs::create_symlink("elsewhere.mp3", output);
            break;
        case TheSourceItself:
            // a.mp3 is a source of the batch too, newer than a.wma.
            fs::copy_file(stock, output);
            dated(output, source, 10);
            host.AddRow(output.string());
            break;
        }
    };

    using OutputSettings::kKeepExisting, OutputSettings::kReplaceExisting;
    const struct
    {
        Existing existing;
        int choice;
        std::string status;
        // Paths that change (new or replaced), each then an MP3 of ours.
        std::set<std::string> written;
    } cases[] = {
        {Absent, kKeepExisting, kStatusDone, {"a.mp3"}},
        {Absent, kReplaceExisting, kStatusDone, {"a.mp3"}},
        {UpToDate, kKeepExisting, kStatusDone, {"a (2).mp3"}},
        {UpToDate, kReplaceExisting, kStatusDone, {"a.mp3"}},
        {Older, kKeepExisting, kStatusDone, {"a (2).mp3"}},
        {Older, kReplaceExisting, kStatusDone, {"a.mp3"}},
        {Empty, kKeepExisting, kStatusDone, {"a (2).mp3"}},
        {Empty, kReplaceExisting, kStatusDone, {"a.mp3"}},
        {NotAnMp3, kKeepExisting, kStatusDone, {"a (2).mp3"}},
        {NotAnMp3, kReplaceExisting, kStatusDone, {"a.mp3"}},
        {Symlink, kKeepExisting, kStatusDone, {"a (2).mp3"}},
        {Symlink, kReplaceExisting, kStatusDone, {"a.mp3"}},
        // Never the source: a.wma numbers past it, a.mp3 gets the prefix.
        {TheSourceItself, kKeepExisting, kStatusDone, {"a (2).mp3", "a_out.mp3"}},
        {TheSourceItself, kReplaceExisting, kStatusDone, {"a (2).mp3", "a_out.mp3"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "existing " << c.existing << ", choice " << c.choice);
        fs::remove_all(dir);
        fs::create_directories(dir);
        host.rows.clear();
        host.history.clear();
        SaveSettings(128, 1, dir.Root().string(), c.choice);
        const fs::path source = Wma("a.wma", 1);
        host.AddRow(source.string());
        arrange(c.existing, source);
        const auto before = Snapshot(dir);

        ASSERT_TRUE(RunBatch());

        EXPECT_EQ(host.StatusOf(source.string()), c.status);
        const auto after = Snapshot(dir);
        for (const auto& [name, content] : before)
        {
            if (c.written.count(name))
                continue;
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_TRUE(after.at(name) == content) << name << " changed";
        }
        for (const auto& [name, content] : after)
            EXPECT_TRUE(before.count(name) || c.written.count(name)) << name << " appeared";
        for (const std::string& name : c.written)
        {
            EXPECT_TRUE(IsMp3(dir / name)) << name;
            if (before.count(name))
            {
                EXPECT_NE(after.at(name), before.at(name)) << name;
            }
        }
        EXPECT_EQ(testsupport::ReadFile(stock), stockMp3);
        EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
        EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
    }
    fs::remove(stock);
}

// A batch run again with "skip" and the sources' dates changes nothing on
// disk: every file keeps its inode, its time and its bytes.
TEST_F(ConversionControllerTest, ASecondRunThatSkipsUpToDateOutputsChangesNothing)
{
    const fs::path out = dir / "out";
    fs::create_directories(out);
    SaveSettings(128, 1, out.string(), OutputSettings::kSkipUpToDate);
    {
        OutputSettings settings;
        settings.m_nKeepDates = 1;
        ASSERT_TRUE(settings.Save());
    }
    const std::vector<fs::path> sources = {Wma("in/one.wma", 1), Wma("in/two.wma", 1), Mp3("in/three.mp3")};
    // Sources from a while ago, as a library's are.
    for (const fs::path& source : sources)
    {
        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
        host.AddRow(source.string());
    }
    ASSERT_TRUE(RunBatch());
    for (const fs::path& source : sources)
    {
        EXPECT_EQ(host.StatusOf(source.string()), kStatusDone) << source;
        // The output has its source's modification time, to the nanosecond.
        struct stat sourceInfo
        {
        }, outputInfo{};
        ASSERT_EQ(stat(source.c_str(), &sourceInfo), 0);
        ASSERT_EQ(stat((out / (source.stem().string() + ".mp3")).c_str(), &outputInfo), 0) << source;
        EXPECT_EQ(outputInfo.st_mtim.tv_sec, sourceInfo.st_mtim.tv_sec) << source;
        EXPECT_EQ(outputInfo.st_mtim.tv_nsec, sourceInfo.st_mtim.tv_nsec) << source;
    }

    // Every file below the test folder: inode, modification time, bytes.
    const auto state = [&] {
        std::map<std::string, std::tuple<ino_t, std::int64_t, long, std::string>> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Root()))
        {
            struct stat info
            {
            };
            EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
            std::string bytes;
            if (entry.is_regular_file())
                for (const auto byte : testsupport::ReadFile(entry.path()))
                    bytes += static_cast<char>(byte);
            files[entry.path().string()] = {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, bytes};
        }
        return files;
    };
    const auto first = state();
    host.history.clear();
    ASSERT_TRUE(RunBatch());
    for (const fs::path& source : sources)
        EXPECT_EQ(host.history[source.string()], std::vector<std::string>{res::kStatusUpToDate}) << source;
    EXPECT_TRUE(state() == first);
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

// A decode that fails while it runs, after some data: its row fails with a
// reason and the next file is converted.
TEST_F(ConversionControllerTest, ADecodeThatFailsWhileItRunsFailsItsRowAndTheBatchGoesOn)
{
    // The 10-second file's temporary WAV (1.7 MB) outgrows what may be
    // written; the 1-second file's (180 KB) and its MP3 fit.
    const fs::path big = Wma("big.wma", 10), small = Wma("small.wma", 1);
    host.AddRow(big.string());
    host.AddRow(small.string());
    {
        FileSizeLimit limit(512 * 1024);
        ASSERT_TRUE(limit.Set());
        ASSERT_TRUE(RunBatch());
    }
    const std::vector<std::string> bigTurn = {kStatusDecoding, host.StatusOf(big.string())};
    EXPECT_EQ(host.history[big.string()], bigTurn);
    EXPECT_TRUE(host.StateOf(big.string()).IsFailed()) << host.StatusOf(big.string());
    EXPECT_EQ(host.history[small.string()], kFullTurn);
    EXPECT_FALSE(fs::exists(dir / "big_out.mp3"));
    EXPECT_TRUE(IsMp3(dir / "small_out.mp3"));
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
    EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
}

// Cancel puts only the file whose turn it was back to "Wait"; the rows that
// ended before keep their outcome. A later Convert all converts every row
// again, "Done." rows included.
TEST_F(ConversionControllerTest, CancelKeepsFinishedRowsAndConvertAllConvertsDoneRowsAgain)
{
    const fs::path done = Wma("done.wma"), text = dir / "text.wma", current = Wma("current.wma", 60),
                   later = Wma("later.wma");
    std::ofstream(text) << "not a media file\n";
    for (const auto& file : {done, text, current, later})
        host.AddRow(file.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] {
        return host.StatusOf(done.string()) == kStatusDone && host.StatusOf(current.string()) == kStatusEncoding;
    }));
    controller.OnCancelConversion();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();

    EXPECT_EQ(host.StatusOf(done.string()), kStatusDone);
    EXPECT_TRUE(host.StateOf(text.string()).IsFailed()) << host.StatusOf(text.string());
    EXPECT_EQ(host.StatusOf(current.string()), kStatusWait);
    EXPECT_EQ(host.StatusOf(later.string()), kStatusWait);
    EXPECT_FALSE(fs::exists(dir / "later_out.mp3"));

    // Again, shortened so that the batch is quick; "Done." is no reason to
    // skip a row.
    host.rows.erase(host.rows.begin() + 2);
    host.history.clear();
    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.history[done.string()], kFullTurn);
    EXPECT_EQ(host.history[later.string()], kFullTurn);
    // The first batch's output was kept; the second one's is numbered.
    EXPECT_TRUE(IsMp3(dir / "done_out.mp3"));
    EXPECT_TRUE(IsMp3(dir / "done_out (2).mp3"));
}

TEST_F(ConversionControllerTest, ConvertAllWhileABatchRunsDoesNothing)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());

    controller.OnConvertAll();
    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(a.string()) == kStatusEncoding; }));
    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();

    EXPECT_EQ(host.history[a.string()], kFullTurn);
    EXPECT_EQ(host.history[b.string()], kFullTurn);
    EXPECT_FALSE(fs::exists(dir / "a_out (2).mp3"));
    EXPECT_FALSE(fs::exists(dir / "b_out (2).mp3"));
}

// The check before the batch: a temporary folder that cannot be written fails
// every row with the reason, and nothing is decoded or written.
TEST_F(ConversionControllerTest, AnUnwritableTemporaryFolderFailsEveryRowBeforeAnythingIsDecoded)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());
    const std::string tmp = std::getenv("TMPDIR");
    const fs::path notAFolder = dir / "not-a-folder";
    std::ofstream(notAFolder) << "x";
    const auto before = Snapshot(dir);

    setenv("TMPDIR", notAFolder.c_str(), 1);
    const bool finished = RunBatch();
    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_TRUE(finished);

    for (const auto& file : {a, b})
    {
        EXPECT_EQ(host.StatusOf(file.string()), "Failed: temporary folder cannot be written");
        EXPECT_EQ(host.history[file.string()].size(), 1u) << "nothing was decoded";
    }
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_FALSE(controller.IsConverting());
}

// Sample rates no audio has are refused before a temporary file can grow
// large: a tiny WAV claiming 1 Hz would otherwise become gigabytes.
TEST_F(ConversionControllerTest, UnusualSampleRatesFailAtOnceWithSmallTemporaryFiles)
{
    const auto wavClaiming = [&](const std::string& name, std::uint32_t rate) {
        // A plain 44-byte header and 300 KB of silence, 16-bit stereo.
        const std::uint32_t dataSize = 300 * 1024;
        std::vector<std::uint8_t> bytes(44 + dataSize, 0);
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        const auto put16 = [&](std::size_t at, std::uint16_t v) {
            bytes[at] = static_cast<std::uint8_t>(v);
            bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        std::memcpy(&bytes[0], "RIFF", 4);
        put32(4, 36 + dataSize);
        std::memcpy(&bytes[8], "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, 2);
        put32(24, rate);
        put32(28, rate * 4);
        put16(32, 4);
        put16(34, 16);
        std::memcpy(&bytes[36], "data", 4);
        put32(40, dataSize);
        const fs::path file = dir / name;
        testsupport::WriteFile(file, bytes.data(), bytes.size());
        return file;
    };
    const fs::path slow = wavClaiming("one-hertz.wav", 1), fast = wavClaiming("a-billion-hertz.wav", 1000000007u);
    const fs::path good = Wma("good.wma", 1);
    for (const auto& file : {slow, fast, good})
        host.AddRow(file.string());

    {
        // Far more than a sound file of this size decodes to, far less than
        // what these rates would make of it.
        FileSizeLimit limit(2 * 1024 * 1024);
        ASSERT_TRUE(limit.Set());
        ASSERT_TRUE(RunBatch());
    }
    EXPECT_EQ(host.StatusOf(slow.string()), "Failed: unusual audio format");
    EXPECT_EQ(host.StatusOf(fast.string()), "Failed: unusual audio format");
    EXPECT_EQ(host.StatusOf(good.string()), kStatusDone);
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

// Opening a source happens off the UI thread: a source that takes long to
// open holds up neither Convert all nor Cancel, and a cancelled open never
// starts its decode.
TEST_F(ConversionControllerTest, ASlowOpenHoldsUpNeitherConvertAllNorCancel)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());

    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false, released = false, timedOut = false;
    std::thread::id openingThread;
    convert::SetSourceOpenHook([&](const fs::path&) {
        std::unique_lock lock(mutex);
        opening = true;
        openingThread = std::this_thread::get_id();
        // Wakes the test's UI loop to look.
        host.PostToUiThread([] {});
        // Bounded, so that a controller that opened on this thread makes the
        // test fail instead of hang.
        timedOut = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    struct ResetHook
    {
        ~ResetHook() { convert::SetSourceOpenHook(nullptr); }
    } resetHook;

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] {
        std::lock_guard lock(mutex);
        return opening;
    }));
    controller.OnCancelConversion();
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(openingThread, std::this_thread::get_id()) << "the source was opened on the UI thread";
        EXPECT_FALSE(timedOut) << "Convert all waited for the open";
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(host.StatusOf(a.string()), kStatusWait);
    EXPECT_TRUE(controller.OnUpdateNotConverting());

    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();
    EXPECT_TRUE(host.history[a.string()].empty()) << "the cancelled file's decode was started";
    EXPECT_TRUE(host.history[b.string()].empty());
    EXPECT_FALSE(OpenInThisProcess(a));
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
    EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
}

// A step on the graph's thread that throws ends its file as failed, for
// the reason the exception stands for, instead of as if the step had done
// its work; the files it held go, and the next file is converted.
TEST_F(ConversionControllerTest, AGraphStepThatThrowsFailsItsFile)
{
    const struct
    {
        const char* name;
        std::function<void()> raise;
        const char* status;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "Failed: out of memory"},
        {"anything else", [] { throw std::runtime_error("no"); }, "Failed: unexpected error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.rows.clear();
        host.history.clear();
        const fs::path source = Wma("throws.wma"), next = Wma("next.wma", 1);
        host.AddRow(source.string());
        host.AddRow(next.string());
        convert::SetSourceOpenHook([&](const fs::path& opened) {
            if (opened == source)
                c.raise();
        });
        struct ResetHook
        {
            ~ResetHook() { convert::SetSourceOpenHook(nullptr); }
        } resetHook;
        ASSERT_TRUE(RunBatch());

        EXPECT_EQ(host.StatusOf(source.string()), c.status);
        EXPECT_FALSE(fs::exists(dir / "throws_out.mp3"));
        EXPECT_EQ(host.StatusOf(next.string()), kStatusDone);
        EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
        EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// Another program that writes a source while it is decoded (here: just
// before the decode opens it, after the batch looked at it) leaves a decode
// of neither file: the row fails instead of giving a short or mixed MP3 as
// "Done.", and the next file is converted.
TEST_F(ConversionControllerTest, ASourceThatChangesWhileItIsReadFails)
{
    const std::string changed = std::string(res::kStatusFailedPrefix) + "the file changed while it was read";
    const auto rewrite = [](const fs::path& file, std::size_t keep) {
        auto bytes = testsupport::ReadFile(file);
        bytes.resize(std::min(keep, bytes.size()));
        // In place: the same file, written again.
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> change;
        // The status the row begins with; a cut source may also fail in
        // its own decode.
        std::string status;
    } cases[] = {
        {"left alone", [](const fs::path&) {}, kStatusDone},
        {"overwritten in place with the same bytes", [&](const fs::path& f) { rewrite(f, SIZE_MAX); }, changed},
        {"cut short", [&](const fs::path& f) { rewrite(f, fs::file_size(f) / 2); }, res::kStatusFailedPrefix},
        {"replaced by another file",
         [&](const fs::path& f) {
             const fs::path other = f.parent_path() / "other.wma";
             fs::copy_file(f, other);
             fs::rename(other, f);
         },
         changed},
        {"touched", [](const fs::path& f) { fs::last_write_time(f, fs::file_time_type::clock::now()); }, changed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.rows.clear();
        host.history.clear();
        const fs::path source = Wma("changing.wma"), next = Wma("next.wma", 1);
        // Long before the change, whatever the clock's grain.
        fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(24));
        host.AddRow(source.string());
        host.AddRow(next.string());
        convert::SetSourceOpenHook([&](const fs::path& opened) {
            if (opened == source)
                c.change(source);
        });
        struct ResetHook
        {
            ~ResetHook() { convert::SetSourceOpenHook(nullptr); }
        } resetHook;
        ASSERT_TRUE(RunBatch());

        const std::string status = host.StatusOf(source.string());
        EXPECT_TRUE(StartsWith(status, c.status)) << status;
        const bool done = status == kStatusDone;
        EXPECT_EQ(fs::exists(dir / "changing_out.mp3"), done);
        EXPECT_EQ(host.StatusOf(next.string()), kStatusDone);
        EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
        EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}
}

TEST_F(ConversionControllerTest, OverlappingFilesMakeTheOneThreadBytesAndCancelLeavesEachRowHonest)
{
    struct Source
    {
        const char* name;
        double seconds;
        int channels;
        int rate;
    };
    // Short and long (more than two segments), mono and stereo, several rates.
    const std::vector<Source> sources = {{"a", 2, 2, 44100}, {"b", 40, 2, 48000}, {"c", 1, 1, 22050},
                                         {"d", 3, 1, 32000}, {"e", 35, 1, 44100}, {"f", 2, 2, 48000}};
    std::vector<fs::path> files;
    for (const Source& source : sources)
    {
        files.push_back(dir / (std::string(source.name) + ".wma"));
        ASSERT_TRUE(testsupport::MakeWma(files.back(), source.seconds, source.channels, source.rate));
    }
    const fs::path reference = dir / "reference";
    fs::create_directory(reference);

    // Each file alone, on one thread.
    SettingsOverride oneThread;
    oneThread.encodeThreads = 1;
    oneThread.folderChoose = 1;
    oneThread.specFolder = reference.string();
    controller.SetSettingsOverride(oneThread);
    for (const auto& file : files)
    {
        host.rows.clear();
        host.AddRow(file.string());
        ASSERT_TRUE(RunBatch());
    }

    // The whole batch at once, on every core.
    controller.SetSettingsOverride({});
    host.rows.clear();
    for (const auto& file : files)
        host.AddRow(file.string());
    std::vector<std::string> done;
    host.onStatus = [&](const std::string& path, const std::string& status) {
        if (status == kStatusDone)
            done.push_back(path);
    };
    ASSERT_TRUE(RunBatch());
    std::vector<std::string> listed;
    for (const auto& file : files)
    {
        listed.push_back(file.string());
        const fs::path name = file.stem().string() + "_out.mp3";
        EXPECT_EQ(testsupport::ReadFile(dir / name), testsupport::ReadFile(reference / file.stem().concat(".mp3")))
            << file;
    }
    EXPECT_EQ(done, listed);

    // Cancel at several moments: rows that ended keep their outcome, the
    // rows under way go back to "Wait", and nothing temporary is left.
    using Moment = std::function<bool()>;
    const std::vector<std::pair<const char*, Moment>> moments = {
        {"a decode beside an encode",
         [&] {
             return host.StatusOf(files[1].string()) == kStatusEncoding &&
                    host.StatusOf(files[2].string()) == kStatusDecoding;
         }},
        {"between two short files", [&] { return host.StatusOf(files[2].string()) == kStatusDone; }},
        // A later row shows "Encoding ..." from its encode's start until the
        // long file before it has ended, which its own short decode always
        // comes before.
        {"a long file encoding and a later one",
         [&] {
             return host.StatusOf(files[1].string()) == kStatusEncoding &&
                    host.StatusOf(files[2].string()) == kStatusEncoding;
         }},
    };
    for (const auto& [moment, reached] : moments)
    {
        for (auto& row : host.rows)
            row.status = kStatusWait;
        for (const auto& entry : fs::directory_iterator(dir.Root()))
            if (entry.path().extension() == ".mp3")
                fs::remove(entry.path());
        // Looked at on every change of a status, so that no moment slips by
        // between two looks; a batch that ends without it fails the case.
        bool hit = false;
        host.onStatus = [&](const std::string&, const std::string&) { hit = hit || reached(); };
        controller.OnConvertAll();
        const bool looked = host.RunUntil([&] { return hit || controller.IsIdle(); });
        host.onStatus = nullptr;
        ASSERT_TRUE(looked) << moment;
        ASSERT_TRUE(hit) << moment << ": the batch ended without it";
        controller.OnCancelConversion();
        ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); })) << moment;
        host.Drain();

        bool ended = true;
        for (const auto& file : files)
        {
            const std::string status = host.StatusOf(file.string());
            const bool output = fs::exists(dir / (file.stem().string() + "_out.mp3"));
            EXPECT_TRUE(status == kStatusWait || status == kStatusDone) << moment << ": " << file << " " << status;
            EXPECT_EQ(output, status == kStatusDone) << moment << ": " << file;
            // Rows end in list order.
            if (status != kStatusDone)
                ended = false;
            else
                EXPECT_TRUE(ended) << moment << ": " << file;
        }
        EXPECT_TRUE(testsupport::NoTemporaryFilesLeft()) << moment;
        EXPECT_TRUE(testsupport::NoHiddenOutputsIn(dir)) << moment;
        EXPECT_EQ(host.progress.Shows(), host.progress.Hides()) << moment;
    }
}
