// The batch controller end to end, without a window: real media files made by
// the ffmpeg command, the real decode graph, the real encoder library.

#include "settings/OutputSettings.h"
#include "support/ConversionTestHost.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace fs = std::filesystem;
using testsupport::ConversionTestHost;

// Seconds of audio in an MP3 (or any) file, as FFmpeg decodes it.
double DecodedSeconds(const fs::path& file)
{
    // One channel at a fixed rate makes one sample worth 1/44100 second whatever the source had:
    // 88200 samples are 2.0 seconds. Left in stereo, the same file would count double.
    const auto pcm = testsupport::ReferencePcm(file, {"-ac", "1", "-ar", "44100"});
    return static_cast<double>(pcm.size()) / 44100.0;
}

// The tests put rows into the host, start the controller and let the host run its events until the
// controller is idle. What happened is then read from the host's statuses, history and progress
// counts and from the files in the test folder. Settings travel through the saved record, not
// through a call to the controller.
class ConversionControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever an earlier, failed run left behind.
        for (const auto& entry : fs::directory_iterator(testsupport::TempDir()))
            if (entry.path().extension() == ".tmp")
                fs::remove(entry.path());
        // Saved settings outlast a test, so each one starts from the same record: 128, output
        // beside the source, prefix "_out".
        SaveSettings(128, 0, "");
    }

    // Writes the record without telling the controller, which has to read it for itself. With
    // folderChoose 0 the folder is ignored; with 1 it is the output folder and the prefix is left
    // out unless the output would be its own source.
    static void SaveSettings(int bps, int folderChoose, const std::string& folder)
    {
        OutputSettings settings;
        settings.m_nBps = bps;
        settings.m_nFolderChoose = folderChoose;
        settings.m_strSpecFolder = folder;
        settings.m_strPrefix = "_out";
        settings.Save();
    }

    fs::path Wma(const std::string& name, int seconds = 2)
    {
        const fs::path file = dir / name;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The path is returned even if making the file failed.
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

    // OnConvertAll only starts the batch; the work goes on while the host runs. False means that
    // the controller was still busy when the time ran out.
    bool RunBatch(int timeoutMs = 120000)
    {
        controller.OnConvertAll();
        return host.RunUntil([this] { return controller.IsIdle(); }, timeoutMs);
    }

    testsupport::TestFolder dir;
    ConversionTestHost host;
    // Declared after the host it refers to, so it is constructed later and destroyed earlier.
    CConversionController controller{host};
};

// The statuses a row goes through in one undisturbed turn. "Wait" is not among them: a row has it
// from the start, and the history holds only what was set later.
const std::vector<std::string> kFullTurn = {kStatusDecoding, kStatusEncoding, kStatusDone};

TEST_F(ConversionControllerTest, ConvertsEveryRowInOrderIntoMp3FilesOfTheSourceLength)
{
    const fs::path wma = Wma("one.wma"), wmv = Wmv("two.wmv"), mp3 = Mp3("three.mp3");
    for (const auto& file : {wma, wmv, mp3})
        host.AddRow(file.string());
    std::vector<std::pair<std::string, std::string>> order;
    // The history is kept per file and cannot show how the turns of different files interleave, so
    // this records one sequence across the rows.
    host.onStatus = [&](const std::string& path, const std::string& status) { order.emplace_back(path, status); };

    ASSERT_TRUE(RunBatch());

    for (const auto& file : {wma, wmv, mp3})
        EXPECT_EQ(host.history[file.string()], kFullTurn) << file;
    // Strictly one file after the other.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& file : {wma, wmv, mp3})
        for (const auto& status : kFullTurn)
            expected.emplace_back(file.string(), status);
    EXPECT_EQ(order, expected);

    for (const auto& output : {dir / "one_out.mp3", dir / "two_out.mp3", dir / "three_out.mp3"})
    {
        ASSERT_TRUE(fs::exists(output)) << output;
        // The tolerance is needed because an MP3 consists of whole frames, 1152 samples or about
        // 0.026 seconds each at 44100 Hz. The length cannot be expected to match to the sample.
        EXPECT_NEAR(DecodedSeconds(output), 2.0, 0.05) << output;
        EXPECT_EQ(testsupport::FirstFrameBitrate(output), 128) << output;
    }
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
    EXPECT_FALSE(controller.IsConverting());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    // The progress display comes and goes once per encoded file, not once per batch.
    EXPECT_EQ(host.progress.Shows(), 3);
    EXPECT_EQ(host.progress.Hides(), 3);
}

TEST_F(ConversionControllerTest, FailedFilesSayWhyAndTheBatchGoesOn)
{
    // The good files stand first and last, with the three bad ones between them. The last one can
    // only be done if the batch got past each failure.
    const fs::path first = Wma("first.wma"), last = Wma("last.wma");
    const fs::path text = dir / "notes.wma";
    std::ofstream(text) << "these are not the sounds you are looking for\n";
    const fs::path empty = dir / "empty.wma";
    // The braces matter: with parentheses this line would declare a stream named "empty" and
    // create no file.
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
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix. The next check asks for a reason after it.
        EXPECT_EQ(status.rfind("Failed: ", 0), 0u) << file << ": " << status;
        EXPECT_GT(status.size(), std::string("Failed: ").size()) << file;
        EXPECT_FALSE(fs::exists(dir / (file.stem().string() + "_out.mp3"))) << file;
    }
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

    // An output folder that cannot be written: a file stands where it should be.
    controller.SetEncoderLibrary({});
    // The empty path given just above goes back to the usual library. Otherwise the batch would
    // fail for the earlier reason again.
    const fs::path notAFolder = dir / "plain-file";
    std::ofstream(notAFolder) << "x";
    SaveSettings(128, 1, notAFolder.string());
    // The row still says "Failed" from the first run, and Convert All takes it up again.
    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(source.string()), "Failed: cannot create output file");
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, CancelDuringDecodeStartsNoEncodeAndConvertAllStartsOver)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());

    controller.OnConvertAll();
    // Checked without running the host: the first row is marked before OnConvertAll returns. The
    // cancel below therefore comes before any later event of the batch is handled.
    ASSERT_EQ(host.StatusOf(a.string()), kStatusDecoding);
    EXPECT_TRUE(controller.OnUpdateCancelConversion());
    controller.OnCancelConversion();
    // Lets whatever the cancelled decode had queued arrive. A late message must neither start an
    // encode nor change a status.
    host.Drain();

    EXPECT_EQ(host.StatusOf(a.string()), kStatusWait);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusWait);
    // Progress is shown for encoding, so zero means that no encode was begun.
    EXPECT_EQ(host.progress.Shows(), 0);
    EXPECT_TRUE(controller.IsIdle());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());

    ASSERT_TRUE(RunBatch());
    EXPECT_EQ(host.StatusOf(a.string()), kStatusDone);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusDone);
}

TEST_F(ConversionControllerTest, CancelDuringEncodeLeavesThePartialOutputAndTheRowWaiting)
{
    // Sixty seconds of sound keep the encoder busy long enough for the cancel to reach it; a
    // two-second file could be finished first.
    const fs::path longFile = Wma("long.wma", 60), next = Wma("next.wma");
    host.AddRow(longFile.string());
    host.AddRow(next.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(longFile.string()) == kStatusEncoding; }));
    controller.OnCancelConversion();
    // The cancel is a request: the controller becomes idle only once the worker has stopped.
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));
    host.Drain();

    EXPECT_EQ(host.StatusOf(longFile.string()), kStatusWait);
    EXPECT_EQ(host.StatusOf(next.string()), kStatusWait);
    // The second row says "Wait" because it was never touched, not because the cancel put it back.
    EXPECT_TRUE(host.history[next.string()].empty());
    EXPECT_TRUE(fs::exists(dir / "long_out.mp3"));
    // The partial file must still decode, but to clearly less than the 60 seconds of the source.
    EXPECT_LT(DecodedSeconds(dir / "long_out.mp3"), 59.0);
    // The two counts are compared with each other, since the cancel may come before or after the
    // display was first shown.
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
    // No event is handled between these two calls, so the first worker's end is reported when the
    // second batch has already begun. It must not be taken for the end of the new batch's work.
    controller.OnCancelConversion();
    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }, 180000));

    EXPECT_EQ(host.StatusOf(longFile.string()), kStatusDone);
    EXPECT_EQ(host.StatusOf(b.string()), kStatusDone);
    // The first batch's turn ends at "Wait"; the second batch's runs whole.
    const std::vector<std::string> expected = {kStatusDecoding, kStatusEncoding, kStatusWait,
                                               kStatusDecoding, kStatusEncoding, kStatusDone};
    EXPECT_EQ(host.history[longFile.string()], expected);
    // The first batch never got as far as this file, so its history is one whole turn.
    EXPECT_EQ(host.history[b.string()], kFullTurn);
    // The full length also shows that the second batch wrote over the partial file. Had it moved
    // to a numbered name, this one would still be short.
    EXPECT_NEAR(DecodedSeconds(dir / "long_out.mp3"), 60.0, 0.05);
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, RowsRemovedDuringABatchAreStillConverted)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma"), c = Wma("c.wma");
    for (const auto& file : {a, b, c})
        host.AddRow(file.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(a.string()) == kStatusDone; }));
    // "Remove Done" while the batch goes on, and a row removed before its turn.
    std::erase_if(host.rows, [&](const auto& row) { return row.status == kStatusDone || row.path == c.string(); });
    ASSERT_TRUE(host.RunUntil([&] { return controller.IsIdle(); }));

    // With the first row gone, this one moved from index 1 to 0. Its status still has to land on
    // it, so rows are found by path and not by position.
    EXPECT_EQ(host.StatusOf(b.string()), kStatusDone);
    // The batch works from the list as it was at the start. The removed file is converted, and its
    // empty history shows that there was no row left to tell.
    EXPECT_TRUE(fs::exists(dir / "c_out.mp3"));
    EXPECT_TRUE(host.history[c.string()].empty());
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
    // The batch knows all its sources before the first output is named. So a.wma passes over
    // a_out.mp3 and gets "a_out (2).mp3", a.mp3 gets "a_out (3).mp3", and a_out.mp3 itself becomes
    // a_out_out.mp3.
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

TEST_F(ConversionControllerTest, ASettingsChangeReachesTheNextFileOfTheBatch)
{
    const fs::path a = Wma("a.wma"), b = Wma("b.wma");
    host.AddRow(a.string());
    host.AddRow(b.string());
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    // Called while the batch runs, when the first file is finished and the second has not been
    // named or encoded yet. The controller gets no other sign of the change.
    host.onStatus = [&](const std::string& path, const std::string& status) {
        if (path == a.string() && status == kStatusDone)
            SaveSettings(192, 1, elsewhere.string());
    };

    ASSERT_TRUE(RunBatch());

    EXPECT_EQ(testsupport::FirstFrameBitrate(dir / "a_out.mp3"), 128);
    // The name shows the new folder rule as well: in a chosen folder the output is b.mp3, without
    // the prefix.
    EXPECT_EQ(testsupport::FirstFrameBitrate(elsewhere / "b.mp3"), 192);
}

TEST_F(ConversionControllerTest, ClosingDuringAnEncodeWaitsForTheWorkerWithoutBlocking)
{
    const fs::path longFile = Wma("long.wma", 60);
    host.AddRow(longFile.string());

    controller.OnConvertAll();
    ASSERT_TRUE(host.RunUntil([&] { return host.StatusOf(longFile.string()) == kStatusEncoding; }));
    // Taken before closing is asked for, so that only a later idle call counts.
    const int idleBefore = host.idleCalls;
    // False means "not yet": the call comes back at once instead of waiting for the worker. The
    // host learns from its idle call when to ask again, and the second answer is true.
    EXPECT_FALSE(controller.PrepareToClose());
    ASSERT_TRUE(host.RunUntil([&] { return host.idleCalls > idleBefore && controller.IsIdle(); }));
    EXPECT_TRUE(controller.PrepareToClose());
    EXPECT_TRUE(testsupport::NoTemporaryFilesLeft());
}

TEST_F(ConversionControllerTest, AnEmptyListLeavesEverythingIdle)
{
    controller.OnConvertAll();
    // Asked without running the host first: with no rows nothing is started that would have to
    // finish.
    EXPECT_TRUE(controller.IsIdle());
    EXPECT_TRUE(controller.OnUpdateNotConverting());
    EXPECT_FALSE(controller.OnUpdateCancelConversion());
    EXPECT_TRUE(controller.PrepareToClose());
}
}
