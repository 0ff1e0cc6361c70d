// What "skip" does with what lies at an output's name, decided by the record
// each output keeps of its making: the real controller, decoder and encoder,
// real files.

#include "convert/batch/ConversionController.h"
#include "convert/output/SourceRecord.h"
#include "res/Strings.h"
#include "settings/OutputSettings.h"
#include "support/ConversionTestHost.h"
#include "support/Media.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using res::kStatusDone;
using res::kStatusUpToDate;
using testsupport::ConversionTestHost;

// Every entry below a folder: inode, modification time (ns) and bytes (a
// link's target). Two equal states mean nothing on disk changed.
using FileState = std::tuple<ino_t, std::int64_t, std::string>;
std::map<std::string, FileState> State(const fs::path& root)
{
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        struct stat info
        {
        };
        EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
        std::string bytes;
        if (entry.is_symlink())
            bytes = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            for (const auto byte : testsupport::ReadFile(entry.path()))
                bytes += static_cast<char>(byte);
        files[entry.path().lexically_relative(root).string()] = {
            info.st_ino, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec, bytes};
    }
    return files;
}

// The bytes of an MP3 behind its ID3v2 tag.
std::string AudioOf(const fs::path& mp3)
{
    const auto bytes = testsupport::ReadFile(mp3);
    std::size_t start = 0;
    if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        start = 10 + (std::size_t{bytes[6]} << 21 | std::size_t{bytes[7]} << 14 | std::size_t{bytes[8]} << 7 | bytes[9]);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())), bytes.end());
}

void Shift(const fs::path& file, std::chrono::seconds by)
{
    fs::last_write_time(file, fs::last_write_time(file) + by);
}

class SkipDecisionTest : public ::testing::Test
{
protected:
    static void SaveSettings(int bps, const fs::path& folder, int existingFiles, int keepDates = 0)
    {
        OutputSettings settings;
        settings.m_nBps = bps;
        settings.m_nFolderChoose = folder.empty() ? 0 : 1;
        settings.m_strSpecFolder = folder.string();
        settings.m_strPrefix = "_out";
        settings.m_nExistingFiles = existingFiles;
        settings.m_nKeepDates = keepDates;
        ASSERT_TRUE(settings.Save());
    }

    // Converts the files, each a row; their statuses, in order.
    std::vector<std::string> Run(const std::vector<fs::path>& sources)
    {
        host.rows.clear();
        host.history.clear();
        for (const fs::path& source : sources)
            host.AddRow(source.string());
        controller.OnConvertAll();
        EXPECT_TRUE(host.RunUntil([this] { return controller.IsIdle(); }, 120000));
        std::vector<std::string> statuses;
        for (const fs::path& source : sources)
            statuses.push_back(host.StatusOf(source.string()));
        return statuses;
    }

    // Whether the file is an output of ours made from `source` as it is now,
    // whole.
    static bool IsOutputOf(const fs::path& mp3, const fs::path& source)
    {
        const std::optional<Mp3OnDisk> file = ReadMp3OnDisk(mp3);
        if (!file || !file->record || !AudioIsWhole(*file))
            return false;
        struct stat info
        {
        };
        return stat(source.c_str(), &info) == 0 && file->record->sourceSize == std::uint64_t(info.st_size) &&
               file->record->sourceMtimeNs == std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    }

    testsupport::TestFolder dir;
    ConversionTestHost host;
    CConversionController controller{host, host};
};
}

// One row for each thing that may lie at the output's name (or a numbered
// name) of in/a.wma converted into out/ with "skip": the row's status, and
// which files of out/ are new or changed afterwards (each then an output of
// a.wma as it is now); every other file keeps its inode, time and bytes.
TEST_F(SkipDecisionTest, WhatLiesAtTheOutputsNameDecidesBetweenSkipReplaceAndANewNumber)
{
    const fs::path in = dir / "in", other = dir / "other", out = dir / "out", fixtures = dir / "fixtures";
    for (const fs::path& folder : {in, other, out, fixtures})
        fs::create_directories(folder);
    const fs::path source = in / "a.wma";
    ASSERT_TRUE(testsupport::MakeWma(source, 1));
    ASSERT_TRUE(testsupport::MakeWma(other / "a.wma", 2, 2, 44100, 660));
    Shift(source, -std::chrono::hours(24));
    Shift(other / "a.wma", -std::chrono::hours(48));
    fs::copy_file(source, fixtures / "a.wma", fs::copy_options::copy_symlinks);
    fs::last_write_time(fixtures / "a.wma", fs::last_write_time(source));

    // Our outputs of in/a.wma and of other/a.wma, as earlier runs left them.
    SaveSettings(128, out, OutputSettings::kSkipUpToDate);
    ASSERT_EQ(Run({source}), std::vector<std::string>{kStatusDone});
    fs::rename(out / "a.mp3", fixtures / "ours.mp3");
    ASSERT_EQ(Run({other / "a.wma"}), std::vector<std::string>{kStatusDone});
    fs::rename(out / "a.mp3", fixtures / "other.mp3");
    ASSERT_TRUE(IsOutputOf(fixtures / "ours.mp3", source));

    // Our output without its tag: what an earlier version wrote.
    const auto earlier = [&](const fs::path& from, const fs::path& to) {
        std::ofstream(to, std::ios::binary) << AudioOf(from);
        fs::last_write_time(to, fs::last_write_time(source) + std::chrono::hours(1));
    };
    const auto copy = [&](const fs::path& from, const fs::path& to) { fs::copy_file(from, to); };

    const struct
    {
        const char* what;
        std::function<void()> arrange;
        int bitrate;
        std::string status;
        std::set<std::string> written;
    } rows[] = {
        {"our up-to-date output", [&] { copy(fixtures / "ours.mp3", out / "a.mp3"); }, 128, kStatusUpToDate, {}},
        {"our up-to-date output at a numbered name",
         [&] {
             std::ofstream(out / "a.mp3") << "the user's notes\n";
             copy(fixtures / "ours.mp3", out / "a (2).mp3");
         },
         128, kStatusUpToDate, {}},
        {"ours, truncated",
         [&] {
             copy(fixtures / "ours.mp3", out / "a.mp3");
             fs::resize_file(out / "a.mp3", fs::file_size(out / "a.mp3") / 3);
         },
         128, kStatusDone, {"a.mp3"}},
        {"ours, from another source of the same stem", [&] { copy(fixtures / "other.mp3", out / "a.mp3"); }, 128,
         kStatusDone, {"a (2).mp3"}},
        {"ours, the source restored older with other audio",
         [&] {
             copy(fixtures / "ours.mp3", out / "a.mp3");
             fs::copy_file(other / "a.wma", source, fs::copy_options::overwrite_existing);
             fs::last_write_time(source, fs::last_write_time(other / "a.wma"));
         },
         128, kStatusDone, {"a.mp3"}},
        {"ours, only the source's tags changed",
         [&] {
             copy(fixtures / "ours.mp3", out / "a.mp3");
             ASSERT_TRUE(testsupport::Ffmpeg({"-i", (fixtures / "a.wma").string(), "-c", "copy", "-metadata",
                                              "title=Renamed", (dir / "retagged.wma").string()}));
             fs::rename(dir / "retagged.wma", source);
         },
         128, kStatusDone, {"a.mp3"}},
        {"ours, at another bitrate", [&] { copy(fixtures / "ours.mp3", out / "a.mp3"); }, 192, kStatusDone, {"a.mp3"}},
        {"a user's older MP3",
         [&] {
             ASSERT_TRUE(testsupport::MakeMp3(out / "a.mp3", 3, 128, 330));
             Shift(out / "a.mp3", -std::chrono::hours(100));
         },
         128, kStatusDone, {"a (2).mp3"}},
        {"an earlier version's output of the right length", [&] { earlier(fixtures / "ours.mp3", out / "a.mp3"); },
         128, kStatusUpToDate, {"a.mp3"}},
        {"an earlier version's output of another length", [&] { earlier(fixtures / "other.mp3", out / "a.mp3"); },
         128, kStatusDone, {"a (2).mp3"}},
        {"a symlink to our up-to-date output",
         [&] {
             copy(fixtures / "ours.mp3", dir / "elsewhere.mp3");
             fs::create_symlink(dir / "elsewhere.mp3", out / "a.mp3");
         },
         128, kStatusDone, {"a (2).mp3"}},
        {"an empty file", [&] { std::ofstream(out / "a.mp3").flush(); }, 128, kStatusDone, {"a (2).mp3"}},
        {"a text file", [&] { std::ofstream(out / "a.mp3") << "a list of songs\n"; }, 128, kStatusDone,
         {"a (2).mp3"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        fs::remove_all(out);
        fs::create_directories(out);
        fs::remove(dir / "elsewhere.mp3");
        fs::copy_file(fixtures / "a.wma", source, fs::copy_options::overwrite_existing);
        fs::last_write_time(source, fs::last_write_time(fixtures / "a.wma"));
        row.arrange();
        SaveSettings(row.bitrate, out, OutputSettings::kSkipUpToDate);
        const auto before = State(out);
        const std::string earlierAudio = fs::exists(out / "a.mp3") ? AudioOf(out / "a.mp3") : std::string();

        EXPECT_EQ(Run({source}), std::vector<std::string>{row.status});
        if (row.status == kStatusUpToDate && row.written.empty())
        {
            EXPECT_EQ(host.history[source.string()], std::vector<std::string>{kStatusUpToDate}) << "nothing decoded";
        }

        const auto after = State(out);
        for (const auto& [name, state] : before)
        {
            if (row.written.count(name))
                continue;
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_TRUE(after.at(name) == state) << name << " changed";
        }
        for (const auto& [name, state] : after)
            EXPECT_TRUE(before.count(name) || row.written.count(name)) << name << " appeared";
        for (const std::string& name : row.written)
        {
            ASSERT_TRUE(after.count(name)) << name;
            EXPECT_TRUE(IsOutputOf(out / name, source)) << name;
            if (before.count(name))
            {
                EXPECT_NE(std::get<2>(after.at(name)), std::get<2>(before.at(name))) << name;
                EXPECT_EQ(std::get<0>(after.at(name)) == std::get<0>(before.at(name)), false)
                    << name << " was rewritten in place, not replaced by rename";
            }
        }
        if (row.status == kStatusUpToDate && !row.written.empty())
        {
            EXPECT_EQ(AudioOf(out / "a.mp3"), earlierAudio) << "the adopted audio is the earlier output's";
        }
        EXPECT_TRUE(testsupport::NoHiddenOutputsIn(out));

        // A second run finds the output by its record and changes nothing.
        const auto settled = State(out);
        EXPECT_EQ(Run({source}), std::vector<std::string>{kStatusUpToDate});
        EXPECT_TRUE(State(out) == settled);
    }
}

// A folder of mixed sources converted three times with "skip": two sources
// of one stem, an MP3 source, a user's file at an output's name, a source in
// a subfolder. The second and the third run change nothing on disk (inode,
// time, bytes of every file) and add no file.
TEST_F(SkipDecisionTest, ThreeRunsOfAMixedFolderChangeNothingAfterTheFirst)
{
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in / "more");
    fs::create_directories(out);
    std::vector<fs::path> sources = {in / "one.wma", in / "more" / "one.wma", in / "two.wma", in / "three.mp3"};
    ASSERT_TRUE(testsupport::MakeWma(sources[0], 1));
    ASSERT_TRUE(testsupport::MakeWma(sources[1], 1, 1, 22050, 660));
    ASSERT_TRUE(testsupport::MakeWma(sources[2], 1));
    ASSERT_TRUE(testsupport::MakeMp3(sources[3], 1));
    std::ofstream(out / "two.mp3") << "the user's own notes\n";
    SaveSettings(128, out, OutputSettings::kSkipUpToDate, 1);

    EXPECT_EQ(Run(sources), std::vector<std::string>(sources.size(), kStatusDone));
    const auto first = State(dir);
    for (const char* name : {"one.mp3", "one (2).mp3", "two (2).mp3", "three.mp3"})
        EXPECT_TRUE(first.count("out/" + std::string(name))) << name;
    for (int run = 2; run <= 3; ++run)
    {
        SCOPED_TRACE(run);
        EXPECT_EQ(Run(sources), std::vector<std::string>(sources.size(), kStatusUpToDate));
        EXPECT_TRUE(State(dir) == first);
    }
}
