// Tags carried from real sources into a real encoder output, read back with
// TagLib; the MP3 behind the tag stays the encoder's, Info frame and all.

#include "convert/TagCopy.h"
#include "convert/EncoderFailureText.h"
#include "convert/Mp3Encoder.h"

#include <gtest/gtest.h>

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <map>

#include "support/Graph.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

namespace
{
using namespace testsupport;
using TagLib::ID3v2::AttachedPictureFrame;

// The length is passed along because picture data holds zero bytes; a constructor taking only a
// char pointer would stop at the first one.
TagLib::ByteVector Bytes(const std::string& text)
{
    return TagLib::ByteVector(text.data(), static_cast<unsigned>(text.size()));
}

// Adds a picture frame to a source's tag, which owns it from then on.
void AddPicture(TagLib::ID3v2::Tag* tag, AttachedPictureFrame::Type type, const char* mime,
                const TagLib::ByteVector& data)
{
    // Has to come from new, since the tag deletes its frames itself; a frame on the stack would be
    // destroyed twice.
    auto* picture = new AttachedPictureFrame;
    picture->setType(type);
    picture->setMimeType(mime);
    picture->setPicture(data);
    tag->addFrame(picture);
}

// Two small real pictures, made once.
std::string kFront; // PNG
// Both strings stay empty until SetUpTestSuite fills them, so expected pictures are built inside
// the test bodies and not as static tables.
std::string kBack;  // JPEG

TagLib::String Utf8(const char* text)
{
    // The encoding must be named: TagLib reads a plain char pointer as Latin-1, which would turn
    // each UTF-8 byte into a character of its own.
    return TagLib::String(text, TagLib::String::UTF8);
}

// What one output must carry: frame id -> text, and pictures in order.
struct Expected
{
    // Each id listed here must occur exactly once in the output. Ids that are not listed go
    // unchecked.
    std::map<std::string, std::string> text;
    struct Pic
    {
        int type;
        std::string mime;
        std::string data;
    };
    // Compared by position, and the count must match too, so an empty list means that the output
    // has no APIC frame.
    std::vector<Pic> pictures;
    // ID3v2.3 keeps the year in TYER (TagLib reads it back as TDRC).
    std::string year;
};

// Writes a size the way ID3v2 headers hold it: four bytes, highest first, seven bits in each with
// the top bit clear. 200 becomes 00 00 01 48, since 200 = 1 * 128 + 72. Sizes of 2^28 and above
// lose their upper bits.
std::string Id3Size(std::size_t size)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 7)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7f);
    return out;
}

// Encodes one MP3 and makes the pictures once for the whole suite. The static members are only
// read after that: each test tags its own copy from FreshOutput and compares it with the bytes
// kept in s_mp3Bytes, so the encoded file itself must never be written to.
class TagCopy : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = TestFolder("tag-copy").Root();
        // A finished output of our own encoder, Info frame first.
        s_mp3 = s_dir / "encoded.mp3";
        // Rate and channel count have to agree with the encoder parameters set below.
        const auto pcm = testsupport::MakeSignal(44100, 2, 1.0);
        Mp3EncoderParams params;
        params.m_dwSampleRate = 44100;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        CMp3Encoder encoder(s_mp3, params);
        ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size() * 2)) << FailureText(encoder);
        // These bytes and the sample count below are the reference for later checks, so both are
        // taken before any tag is written.
        s_mp3Bytes = ReadFile(s_mp3);
        s_decodedSamples = testsupport::DecodeMp3(s_mp3, 2).pcm.size();
        // Pairs each file name with the string that receives its bytes. ffmpeg picks the image
        // format from the extension, which is what makes the image/png and image/jpeg types in the
        // tests true.
        for (auto [name, bytes] : {std::pair{"front.png", &kFront}, std::pair{"back.jpg", &kBack}})
        {
            const fs::path picture = s_dir / name;
            ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1", picture.string()}));
            const auto data = ReadFile(picture);
            bytes->assign(data.begin(), data.end());
        }
        // Without an Info frame in the reference, the later comparisons could not show that
        // CopyTags keeps it.
        ASSERT_NE(testsupport::FindInFirstFrame(s_mp3Bytes, "Info"), std::string::npos);
    }

    // A copy of the encoder's output to write the tag into.
    static fs::path FreshOutput(const std::string& name)
    {
        // The suffix keeps the copy apart from a source of the same name: tagged24.mp3 gives
        // tagged24.mp3.out.mp3. Overwriting lets several cases share one name and still start from
        // an untagged file.
        const fs::path out = s_dir / (name + ".out.mp3");
        fs::copy_file(s_mp3, out, fs::copy_options::overwrite_existing);
        return out;
    }

    // Makes half a second of stereo sine in the format given by the codec arguments and the
    // extension of the name. Metadata mapping is switched off, so that the tags a test expects are
    // those it wrote itself.
    static fs::path Source(const std::string& name, const std::vector<std::string>& codec)
    {
        const fs::path file = s_dir / name;
        std::vector<std::string> args = {"-f", "lavfi",         "-i", "sine=frequency=440:duration=0.5", "-ac",
                                         "2",  "-map_metadata", "-1"};
        // ffmpeg applies options to the next file named, so the codec arguments must come after
        // the input and before the output path.
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(file.string());
        // The ASSERT macros return without a value and so do not compile in a function that
        // returns a path; a failure here is recorded and the test goes on.
        EXPECT_TRUE(Ffmpeg(args));
        return file;
    }

    // The bytes after the ID3v2 tag (the whole file when it has none).
    static std::vector<std::uint8_t> AfterTag(const std::vector<std::uint8_t>& file)
    {
        if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3')
            return file;
        // Undoes the packing of Id3Size. The stored size leaves out the ten header bytes, hence
        // the added 10: size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the audio starts at
        // offset 267.
        const std::size_t size =
            10 + (std::size_t(file[6]) << 21 | std::size_t(file[7]) << 14 | std::size_t(file[8]) << 7 | file[9]);
        // A size that points past the end gives an empty result instead of an iterator outside the
        // vector.
        return {file.begin() + static_cast<std::ptrdiff_t>(std::min(size, file.size())), file.end()};
    }

    // Checks the output in three ways: its raw bytes, the tag as TagLib reads it, and the decoded
    // audio. A failed ASSERT leaves only this function, so the calling test carries on, with its
    // next case if it has one.
    static void ExpectTagged(const fs::path& out, const Expected& expected)
    {
        const auto bytes = ReadFile(out);
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("ID3\x03", 4)) << "an ID3v2.3 tag first";
        // Behind the tag, the encoder's output byte for byte: the Info frame
        // is the first frame there, where players look for it.
        EXPECT_TRUE(AfterTag(bytes) == s_mp3Bytes);

        TagLib::MPEG::File file(out.c_str());
        ASSERT_TRUE(file.isValid());
        // With false TagLib creates no tag of its own, so a null pointer really means that the
        // file has none.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->header()->majorVersion(), 3u);
        for (const auto& [id, text] : expected.text)
        {
            const auto frames = tag->frameList(id.c_str());
            ASSERT_EQ(frames.size(), 1u) << id;
            TagLib::String value = frames.front()->toString();
            // Comment and lyrics frames also hold a language and a description; only their text is
            // compared.
            if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frames.front()))
                value = comment->text();
            if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frames.front()))
                value = lyrics->text();
            // True asks for UTF-8, which is how the expected strings are written. The default
            // would give Latin-1 and spoil the Cyrillic and Japanese titles.
            EXPECT_EQ(value.to8Bit(true), text) << id;
        }
        if (!expected.year.empty())
        {
            // The raw bytes are searched because TagLib would report TDRC for either frame. TYER
            // must lie within the first 4096 bytes to be found; one second of audio at 128 kbit/s
            // is about 16000 bytes, so the file is long enough for this range.
            EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 4096).find("TYER"), std::string::npos);
            const auto date = tag->frameList("TDRC");
            ASSERT_EQ(date.size(), 1u);
            // Only the first four characters count, as a date may go on with month and day.
            EXPECT_EQ(date.front()->toString().substr(0, 4).to8Bit(), expected.year);
        }
        const auto pictures = tag->frameList("APIC");
        // Has to stop the check on a mismatch, because the loop below indexes the expected
        // pictures by the frame's position.
        ASSERT_EQ(pictures.size(), expected.pictures.size());
        std::size_t i = 0;
        for (TagLib::ID3v2::Frame* frame : pictures)
        {
            auto* picture = dynamic_cast<AttachedPictureFrame*>(frame);
            ASSERT_NE(picture, nullptr);
            const Expected::Pic& want = expected.pictures[i++];
            EXPECT_EQ(picture->type(), want.type);
            EXPECT_EQ(picture->mimeType().to8Bit(), want.mime);
            EXPECT_TRUE(picture->picture() == Bytes(want.data)) << "picture " << i;
        }

        // Decoded with the same channel argument as the reference, or the two sample counts could
        // not be compared.
        const auto decoded = testsupport::DecodeMp3(out, 2);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_EQ(decoded.pcm.size(), s_decodedSamples) << "the Info frame's length holds";
    }

    static inline fs::path s_dir;
    static inline fs::path s_mp3;
    static inline std::vector<std::uint8_t> s_mp3Bytes;
    static inline std::size_t s_decodedSamples = 0;
};

// Each case writes a tag in its source's own format, and all of them must come out as the same
// ID3v2.3 frames. The make functions run one by one in the loop at the end, not while the table is
// built.
TEST_F(TagCopy, FieldsAndPicturesOfEachKindOfSource)
{
    struct Case
    {
        const char* name;
        std::function<fs::path()> make;
        Expected expected;
    };
    const Expected::Pic front{AttachedPictureFrame::FrontCover, "image/png", kFront};
    const Expected::Pic back{AttachedPictureFrame::BackCover, "image/jpeg", kBack};

    const std::vector<Case> cases = {
        {"WMA with WM/ attributes and a cover",
         [] {
             const fs::path file = Source("tagged.wma", {"-c:a", "wmav2"});
             TagLib::ASF::File asf(file.c_str());
             TagLib::ASF::Tag* tag = asf.tag();
             tag->setTitle("Blue Train");
             tag->setArtist("John Coltrane");
             tag->setComment("first take");
             tag->setAttribute("WM/AlbumTitle", TagLib::String("Blue Train (Remaster)"));
             tag->setAttribute("WM/AlbumArtist", TagLib::String("The Quintet"));
             // A track number without a total must stay "3", with no slash added, while the "1/2"
             // below passes through as it is.
             tag->setAttribute("WM/TrackNumber", TagLib::String("3"));
             tag->setAttribute("WM/PartOfSet", TagLib::String("1/2"));
             tag->setAttribute("WM/Year", TagLib::String("1957"));
             tag->setAttribute("WM/Genre", TagLib::String("Jazz"));
             tag->setAttribute("WM/Composer", TagLib::String("Coltrane"));
             tag->setAttribute("WM/Lyrics", TagLib::String("no words"));
             TagLib::ASF::Picture cover;
             cover.setType(TagLib::ASF::Picture::FrontCover);
             cover.setMimeType("image/png");
             cover.setPicture(Bytes(kFront));
             TagLib::ASF::Picture backCover;
             backCover.setType(TagLib::ASF::Picture::BackCover);
             backCover.setMimeType("image/jpeg");
             backCover.setPicture(Bytes(kBack));
             // Both pictures go in as one list, because setAttribute replaces what the name held
             // before; two separate calls would keep only the back cover.
             TagLib::ASF::AttributeList pictures;
             pictures.append(TagLib::ASF::Attribute(cover));
             pictures.append(TagLib::ASF::Attribute(backCover));
             tag->setAttribute("WM/Picture", pictures);
             EXPECT_TRUE(asf.save());
             return file;
         },
         {{{"TIT2", "Blue Train"},
           {"TPE1", "John Coltrane"},
           {"TALB", "Blue Train (Remaster)"},
           {"TPE2", "The Quintet"},
           {"TRCK", "3"},
           {"TPOS", "1/2"},
           {"TCON", "Jazz"},
           {"TCOM", "Coltrane"},
           {"COMM", "first take"},
           {"USLT", "no words"}},
          {front, back},
          "1957"}},
        {"MP3 with ID3v2.4 and pictures",
         [] {
             // The Xing option keeps ffmpeg from writing an Info frame into the source.
             const fs::path file = Source("tagged24.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"});
             TagLib::MPEG::File mp3(file.c_str());
             TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
             TagLib::PropertyMap map;
             map.insert("TITLE", TagLib::StringList("So What"));
             map.insert("ARTIST", TagLib::StringList("Miles Davis"));
             map.insert("ALBUM", TagLib::StringList("Kind of Blue"));
             map.insert("ALBUMARTIST", TagLib::StringList("Sextet"));
             map.insert("TRACKNUMBER", TagLib::StringList("1/5"));
             map.insert("DISCNUMBER", TagLib::StringList("1/1"));
             // A full date goes in, and the case expects just the year, 1959.
             map.insert("DATE", TagLib::StringList("1959-08-17"));
             map.insert("GENRE", TagLib::StringList("Modal Jazz"));
             map.insert("COMPOSER", TagLib::StringList("Davis"));
             map.insert("COMMENT", TagLib::StringList("mono master"));
             map.insert("LYRICS", TagLib::StringList("instrumental"));
             tag->setProperties(map);
             AddPicture(tag, AttachedPictureFrame::FrontCover, "image/png", Bytes(kFront));
             AddPicture(tag, AttachedPictureFrame::BackCover, "image/jpeg", Bytes(kBack));
             // Saved as ID3v2.4 with other tag kinds stripped. ExpectTagged wants version 3, so
             // carrying the source's tag over unchanged would not pass.
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
             return file;
         },
         {{{"TIT2", "So What"},
           {"TPE1", "Miles Davis"},
           {"TALB", "Kind of Blue"},
           {"TPE2", "Sextet"},
           {"TRCK", "1/5"},
           {"TPOS", "1/1"},
           {"TCON", "Modal Jazz"},
           {"TCOM", "Davis"},
           {"COMM", "mono master"},
           {"USLT", "instrumental"}},
          {front, back},
          "1959"}},
        {"FLAC with Vorbis comments, totals apart",
         [] {
             const fs::path file = Source("tagged.flac", {"-c:a", "flac"});
             TagLib::FLAC::File flac(file.c_str());
             TagLib::Ogg::XiphComment* xiph = flac.xiphComment(true);
             xiph->addField("TITLE", "Naima");
             xiph->addField("ARTIST", "Coltrane");
             xiph->addField("ALBUM", "Giant Steps");
             xiph->addField("ALBUMARTIST", "Quartet");
             xiph->addField("TRACKNUMBER", "6");
             // Vorbis comments keep number and total in separate fields, and the output must join
             // them: 6 and 7 become "6/7" in TRCK, 2 and 3 become "2/3" in TPOS.
             xiph->addField("TRACKTOTAL", "7");
             xiph->addField("DISCNUMBER", "2");
             xiph->addField("DISCTOTAL", "3");
             xiph->addField("DATE", "1960");
             xiph->addField("GENRE", "Ballad");
             xiph->addField("COMPOSER", "J. C.");
             xiph->addField("COMMENT", "stereo");
             xiph->addField("LYRICS", "none");
             // Allocated with new because the FLAC file owns the picture after addPicture.
             auto* cover = new TagLib::FLAC::Picture;
             cover->setType(TagLib::FLAC::Picture::FrontCover);
             cover->setMimeType("image/png");
             cover->setData(Bytes(kFront));
             flac.addPicture(cover);
             EXPECT_TRUE(flac.save());
             return file;
         },
         {{{"TIT2", "Naima"},
           {"TPE1", "Coltrane"},
           {"TALB", "Giant Steps"},
           {"TPE2", "Quartet"},
           {"TRCK", "6/7"},
           {"TPOS", "2/3"},
           {"TCON", "Ballad"},
           {"TCOM", "J. C."},
           {"COMM", "stereo"},
           {"USLT", "none"}},
          {front},
          "1960"}},
        {"Ogg Vorbis with text beyond Latin-1",
         [] {
             const fs::path file = Source("tagged.ogg", {"-c:a", "libvorbis"});
             TagLib::Ogg::Vorbis::File ogg(file.c_str());
             // Neither Cyrillic nor Japanese exists in Latin-1, so this title survives only in a
             // Unicode encoding. The case sets no picture and no year: the output must have no
             // APIC frame, and the year check is skipped.
             ogg.tag()->addField("TITLE", Utf8("Пётр и 東京"));
             ogg.tag()->addField("ARTIST", Utf8("Café Noir"));
             EXPECT_TRUE(ogg.save());
             return file;
         },
         {{{"TIT2", "Пётр и 東京"}, {"TPE1", "Café Noir"}}, {}, {}}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source = c.make();
        const fs::path out = FreshOutput(source.filename().string());
        // An empty optional means success; otherwise it holds the reason for the failure. A failed
        // copy ends the whole test, since there would be no tag worth checking.
        ASSERT_EQ(CopyTags(source, out), std::nullopt);
        ExpectTagged(out, c.expected);
    }
}

TEST_F(TagCopy, TextIsLatin1WhereItFitsAndUtf16Otherwise)
{
    const fs::path source = Source("encodings.ogg", {"-c:a", "libvorbis"});
    {
        // The inner block closes the file before CopyTags opens the same path.
        TagLib::Ogg::Vorbis::File ogg(source.c_str());
        ogg.tag()->addField("TITLE", Utf8("Пётр"));
        ogg.tag()->addField("ARTIST", Utf8("Café"));
        ogg.tag()->addField("COMMENT", Utf8("日本"));
        ASSERT_TRUE(ogg.save());
    }
    const fs::path out = FreshOutput("encodings");
    ASSERT_EQ(CopyTags(source, out), std::nullopt);

    TagLib::MPEG::File file(out.c_str());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    ASSERT_NE(tag, nullptr);
    // The encoding is chosen for each frame by its own text, so one tag can mix both. The é in
    // "Café" is U+00E9 and fits Latin-1; the other two texts hold characters above U+00FF.
    const std::map<std::string, TagLib::String::Type> expected = {
        {"TIT2", TagLib::String::UTF16}, {"TPE1", TagLib::String::Latin1}, {"COMM", TagLib::String::UTF16}};
    for (const auto& [id, encoding] : expected)
    {
        const auto frames = tag->frameList(id.c_str());
        ASSERT_EQ(frames.size(), 1u) << id;
        // CommentsFrame does not derive from TextIdentificationFrame, so the encoding has to be
        // asked from each class separately.
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front()))
        {
            EXPECT_EQ(text->textEncoding(), encoding) << id;
        }
        else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frames.front()))
        {
            EXPECT_EQ(comment->textEncoding(), encoding) << id;
        }
    }
}

// Finding nothing to copy counts as success, even when the source is damaged or missing. The
// output must then stay the same byte for byte, without so much as an empty tag in front.
TEST_F(TagCopy, SourcesWithNothingToCopyLeaveTheOutputAsItIs)
{
    struct Case
    {
        const char* name;
        std::function<fs::path()> make;
    };
    const std::vector<Case> cases = {
        {"no tags",
         [] {
             // The bitexact flag keeps ffmpeg from naming itself in the WAV file, which would be a
             // tag to copy.
             return Source("plain.wav", {"-c:a", "pcm_s16le", "-fflags", "+bitexact"});
         }},
        {"a tag whose frame claims more than the tag holds",
         [] {
             const fs::path plain = Source("damaged-body.mp3", {"-c:a", "libmp3lame", "-write_id3v2", "0"});
             // The tag itself is well formed: a 10 byte frame header and 54 filler bytes make the
             // 64 it declares. Only the frame's own size, 0x7fffffff, runs far past that. The
             // lengths are given because the literals contain zero bytes.
             std::string tag = std::string("ID3\x03\x00\x00", 6) + Id3Size(64);
             tag += std::string("TIT2\x7f\xff\xff\xff\x00\x00", 10) + std::string(54, '\xee');
             const auto body = ReadFile(plain);
             const fs::path file = s_dir / "damaged.mp3";
             std::vector<std::uint8_t> all(tag.begin(), tag.end());
             all.insert(all.end(), body.begin(), body.end());
             WriteFile(file, all.data(), all.size());
             return file;
         }},
        {"a tag header that promises far more than the file holds",
         [] {
             // The whole file is 14 bytes long, the header and a bare frame id, yet it declares
             // 200000000 bytes of tag. That number still fits the 28 bits of Id3Size.
             std::string bytes = std::string("ID3\x04\x00\x00", 6) + Id3Size(200000000) + "TIT2";
             const fs::path file = s_dir / "truncated.mp3";
             WriteFile(file, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
             return file;
         }},
        {"not a media file",
         [] {
             const fs::path file = s_dir / "notes.wma";
             const std::string text = "just text\n";
             WriteFile(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
             return file;
         }},
        {"a missing source", [] { return s_dir / "no-such-file.wma"; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source = c.make();
        const fs::path out = FreshOutput("untouched");
        EXPECT_EQ(CopyTags(source, out), std::nullopt);
        EXPECT_TRUE(ReadFile(out) == s_mp3Bytes);
    }
}

// Only the oversized picture is dropped; the title and the smaller picture after it must still
// arrive.
TEST_F(TagCopy, APictureOverSixteenMegabytesIsLeftOut)
{
    const fs::path source = Source("big-picture.mp3", {"-c:a", "libmp3lame", "-write_id3v2", "0"});
    {
        TagLib::MPEG::File mp3(source.c_str());
        TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
        tag->setTitle("Big");
        // One byte above the limit is the smallest size that has to be left out. The filler is no
        // real PNG.
        AddPicture(tag, AttachedPictureFrame::FrontCover, "image/png",
                   TagLib::ByteVector(static_cast<unsigned>(kMaxCopiedPictureBytes + 1), 'x'));
        // Its type differs from the first picture's, so the check can tell which of the two was
        // kept.
        AddPicture(tag, AttachedPictureFrame::Artist, "image/jpeg", Bytes(kBack));
        ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    const fs::path out = FreshOutput("big-picture");
    ASSERT_EQ(CopyTags(source, out), std::nullopt);
    ExpectTagged(out, {{{"TIT2", "Big"}}, {{AttachedPictureFrame::Artist, "image/jpeg", kBack}}, {}});
}

TEST_F(TagCopy, AnOutputThatCannotBeWrittenFails)
{
    const fs::path source = Source("for-missing-output.flac", {"-c:a", "flac"});
    {
        TagLib::FLAC::File flac(source.c_str());
        // Gives the source something to copy, because a source without tags returns success in the
        // test above.
        flac.xiphComment(true)->addField("TITLE", "x");
        ASSERT_TRUE(flac.save());
    }
    EXPECT_EQ(CopyTags(source, s_dir / "no such folder" / "out.mp3"), failure::Reason::CannotWriteTags);
}
}
