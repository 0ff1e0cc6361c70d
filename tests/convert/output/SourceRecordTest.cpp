#include "convert/output/SourceRecord.h"

#include "convert/tags/TagCopy.h"

#include "support/Files.h"
#include "support/Media.h"
#include "support/Programs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TestFolder;

namespace
{
SourceRecord Sample()
{
    SourceRecord record;
    for (std::size_t i = 0; i < record.pathHash.size(); ++i)
    {
        record.pathHash[i] = static_cast<std::uint8_t>(i);
        record.audioHash[i] = static_cast<std::uint8_t>(0xff - i);
    }
    record.sourceSize = 123456789012ull;
    record.sourceMtimeNs = 1'700'000'000'123'456'789;
    record.settings.bitrateKbps = 320;
    record.channels = 2;
    record.audioBytes = 4'000'000'123ull;
    return record;
}

std::optional<SourceRecord> Decode(const std::vector<std::uint8_t>& data)
{
    return DecodeSourceRecord(data.data(), data.size());
}
}

TEST(SourceRecordTest, EveryFieldComesBackAsItWasWritten)
{
    SourceRecord extremes = Sample();
    extremes.sourceSize = std::numeric_limits<std::uint64_t>::max();
    extremes.sourceMtimeNs = -1'000'000'001; // before 1970
    extremes.audioBytes = 0;
    SourceRecord later = Sample();
    later.settings.vbrQuality = 0;
    later.settings.replayGainMode = 2;
    for (const SourceRecord& record : {SourceRecord{}, Sample(), extremes, later})
    {
        const std::optional<SourceRecord> back = Decode(EncodeSourceRecord(record));
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == record);
    }
    // The settings that are not set yet are not the ones that are.
    EXPECT_FALSE(Decode(EncodeSourceRecord(later))->settings == Sample().settings);
}

TEST(SourceRecordTest, ARecordThatIsDamagedOrOfAnotherFormatIsNoRecord)
{
    const std::vector<std::uint8_t> good = EncodeSourceRecord(Sample());
    const auto changed = [&](auto change) {
        std::vector<std::uint8_t> data = good;
        change(data);
        return data;
    };
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"another format version", changed([](auto& d) { d[0] = 2; })},
        {"cut inside a field", changed([](auto& d) { d.resize(d.size() - 3); })},
        {"cut inside a field's header", changed([](auto& d) { d.resize(1 + 34 + 1); })},
        {"a needed field missing (the path's hash)", changed([](auto& d) { d.erase(d.begin() + 1, d.begin() + 35); })},
        {"a number of the wrong length", changed([](auto& d) {
             // The size field (id 2) after the path hash, given 7 bytes.
             d[36] = 7;
             d.erase(d.begin() + 37);
         })},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Decode(c.data)) << c.what;

    // A later format's field is passed over.
    std::vector<std::uint8_t> later = good;
    later.insert(later.end(), {200, 3, 'a', 'b', 'c'});
    ASSERT_TRUE(Decode(later));
    EXPECT_TRUE(*Decode(later) == Sample());
}

// The record written into a real MP3's tag is read back, also after a tagger
// (mutagen, saving ID3v2.4) rewrote the tag; the audio behind it counts as
// whole until the file is cut.
class SourceRecordFileTest : public ::testing::Test
{
protected:
    TestFolder dir{"source_record_test"};
};

TEST_F(SourceRecordFileTest, TheRecordInAnMp3SurvivesATaggerAndACutIsSeen)
{
    const fs::path mp3 = dir / "out.mp3";
    // An MP3 without a tag, with an Info frame, as the encoder leaves it.
    ASSERT_TRUE(testsupport::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac",
                                     "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                                     "-write_xing", "1", mp3.string()}));
    SourceRecord record = Sample();
    record.settings.bitrateKbps = 128;
    record.audioBytes = fs::file_size(mp3);
    ASSERT_FALSE(WriteOwnFrames(mp3, {{kSourceRecordOwner, EncodeSourceRecord(record)}}));

    std::optional<Mp3OnDisk> file = ReadMp3OnDisk(mp3);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->record);
    EXPECT_TRUE(*file->record == record);
    EXPECT_EQ(file->audioBytes, record.audioBytes);
    ASSERT_TRUE(file->infoBytes);
    EXPECT_EQ(*file->infoBytes, record.audioBytes);
    EXPECT_EQ(file->firstFrameKbps, 128u);
    EXPECT_TRUE(AudioIsWhole(*file));
    // Players and other readers see an MP3 of the same length.
    EXPECT_EQ(testsupport::Probe(mp3)["codec_name"], "mp3");

    // A tagger adds a title and saves the tag as ID3v2.4, with padding.
    const testsupport::Outcome saved = testsupport::RunProgram(
        PYTHON3_EXECUTABLE,
        {"-c",
         "import sys\n"
         "from mutagen.id3 import ID3, TIT2\n"
         "t = ID3(sys.argv[1])\n"
         "assert t.getall('PRIV:org.kestrune.source'), 'no record'\n"
         "t.add(TIT2(encoding=3, text=['Été']))\n"
         "t.save(sys.argv[1], padding=lambda info: 4000)\n",
         mp3.string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    file = ReadMp3OnDisk(mp3);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->record) << "the tagger dropped the record";
    EXPECT_TRUE(*file->record == record);
    EXPECT_TRUE(AudioIsWhole(*file));
    EXPECT_TRUE(IsOwnOutput(mp3));

    // Cut to a third, as a copy that crashed leaves it.
    fs::resize_file(mp3, fs::file_size(mp3) / 3);
    file = ReadMp3OnDisk(mp3);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->record);
    EXPECT_FALSE(AudioIsWhole(*file));
}

TEST_F(SourceRecordFileTest, WhatIsNoMp3HasNoRecord)
{
    const fs::path stock = dir / "stock.mp3";
    ASSERT_TRUE(testsupport::MakeMp3(stock, 1));
    std::ofstream(dir / "empty.mp3").flush();
    std::ofstream(dir / "text.mp3") << "a list of songs\n";
    fs::create_symlink("stock.mp3", dir / "link.mp3");
    fs::create_directory(dir / "folder.mp3");
    for (const char* name : {"empty.mp3", "text.mp3", "link.mp3", "folder.mp3", "missing.mp3"})
        EXPECT_FALSE(ReadMp3OnDisk(dir / name)) << name;
    // Another program's MP3 is an MP3, but not ours.
    const std::optional<Mp3OnDisk> other = ReadMp3OnDisk(stock);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->record);
    EXPECT_FALSE(IsOwnOutput(stock));
}
