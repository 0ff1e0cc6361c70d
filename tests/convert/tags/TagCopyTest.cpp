// Tags carried from real sources into a real encoder output, read back with
// TagLib and ffprobe; the MP3 behind the tag stays the encoder's, Info frame
// and all.

#include "convert/tags/TagCopy.h"
#include "support/EncoderFailureText.h"
#include "convert/encode/Mp3Encoder.h"
#include "platform/failure/Failure.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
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

// The length is passed along because some inputs hold NUL bytes, such as the APE cover value
// "cover.png", NUL, picture. Built from a plain C string, the vector would end at the first of
// them and the picture would be lost.
TagLib::ByteVector Bytes(const std::string& text)
{
    return TagLib::ByteVector(text.data(), static_cast<unsigned>(text.size()));
}

// TagLib takes a std::string as Latin-1 unless it is told otherwise, so text such as "Café" would
// turn into two wrong characters at its last letter. Naming UTF-8 here keeps the test's literals
// intact on the way into a tag.
TagLib::String Utf8(const std::string& text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

// Frames added to a source's ID3v2 tag, which owns them from then on.
void AddPicture(TagLib::ID3v2::Tag* tag, AttachedPictureFrame::Type type, const char* mime,
                const TagLib::ByteVector& data)
{
    // The frame is allocated bare and never deleted here, as addFrame hands it to the tag. Calling
    // addFrame twice with one frame would make the tag delete it twice.
    auto* picture = new AttachedPictureFrame;
    picture->setType(type);
    picture->setMimeType(mime);
    picture->setPicture(data);
    tag->addFrame(picture);
}

void AddText(TagLib::ID3v2::Tag* tag, const char* id, std::initializer_list<const char*> values)
{
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    TagLib::StringList list;
    for (const char* value : values)
        list.append(Utf8(value));
    frame->setText(list);
    tag->addFrame(frame);
}

// TagLib keeps the description as field 0 of such a frame and the value after it, which is why
// FramesAs starts joining these frames at field 1.
void AddUserText(TagLib::ID3v2::Tag* tag, const char* description, const char* value)
{
    tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, TagLib::StringList(value)));
}

// Comment and lyrics frames have setters of the same names but get them from no common base class,
// so a template stands in for two copies of this function. The language must be a three-letter
// code, since FramesAs reads exactly three bytes of it.
template <typename NoteFrame>
void AddNote(TagLib::ID3v2::Tag* tag, const char* language, const char* description, const char* text)
{
    auto* frame = new NoteFrame(TagLib::String::UTF8);
    frame->setLanguage(language);
    frame->setDescription(description);
    frame->setText(Utf8(text));
    tag->addFrame(frame);
}

// Two small real pictures, made once.
std::string kFront; // PNG
std::string kBack;  // JPEG

// An ID3v2 header stores its size with seven bits to a byte, the top bit of each byte left at 0. A
// size of 300 gives the bytes 00 00 02 2C, since 300 is 2 * 128 + 44. Four bytes hold 28 bits, so
// a size from 268435456 up would lose its upper part; the largest one used here is 200000000.
std::string Id3Size(std::size_t size)
{
    std::string out(4, '\0');
    // Filled from the last byte to the first, because the lowest seven bits are taken off first
    // and belong at the end.
    for (int i = 3; i >= 0; --i, size >>= 7)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7f);
    return out;
}

// Frame sizes in version 2.3 are ordinary 32-bit numbers, highest byte first, unlike the seven-bit
// size of the tag header. Here 300 gives 00 00 01 2C, so this and Id3Size cannot stand in for each
// other.
std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The zlib stream of `count` bytes: `head`, then `fill` repeated; made a
// megabyte at a time, so that hundreds of megabytes cost little memory.
std::string Deflated(const std::string& head, std::size_t count, char fill)
{
    // Zeroed so that the allocator members are null, which tells zlib to use its own allocation
    // functions; deflateInit reads them.
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
    std::string out;
    std::vector<char> chunk(1 << 20, fill);
    std::vector<Bytef> buffer(1 << 20);
    // `count` includes the head, so it must be at least as long as the head; otherwise this
    // unsigned subtraction wraps round to a huge number and the loop goes on nearly without end.
    std::size_t left = count - head.size();
    bool first = true;
    // Each round feeds at most 1 MiB of fill, the first one with the head before it. For 300000000
    // bytes with a one-byte head, 286 full chunks are followed by a last one of 107263 bytes, 287
    // rounds in all.
    for (;;)
    {
        // zlib keeps only a pointer to this text, so it has to live until the inner loop below has
        // used it up, which it does as a local of the round.
        std::string in = first ? head : std::string();
        first = false;
        const std::size_t n = std::min(left, chunk.size());
        in.append(chunk.data(), n);
        left -= n;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(in.size());
        // Decided after `left` has been lowered, so the very chunk that uses up the rest carries
        // Z_FINISH. If the head alone makes up `count`, that is the first round.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means that zlib may have more to give, so it is called
        // again with an empty one. Room left over means that it has taken all the input and, after
        // Z_FINISH, that it has also written the end of the stream.
        do
        {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// An ID3v2.3 frame whose data is zlib-compressed.
std::string CompressedFrame(const char* id, const std::string& head, std::size_t size, char fill)
{
    // Version 2.3 puts the unpacked size in four bytes before the compressed data. `size` counts
    // the head as well, the same number that Deflated produces.
    const std::string data = BigEndian(static_cast<std::uint32_t>(size)) + Deflated(head, size, fill);
    // The frame's own size counts those four bytes and the packed stream, not the unpacked length.
    // Of the two flag bytes, 0x80 in the second says that the frame is compressed; the length 2 is
    // given because the first flag byte is a NUL and would end the literal.
    return id + BigEndian(static_cast<std::uint32_t>(data.size())) + std::string("\x00\x80", 2) + data;
}

// The ten-byte frame header is a four-letter name, the size without the header, and two flag bytes
// of zero. `data` must begin with the frame's text encoding byte where its kind has one, as the
// callers' leading NUL for Latin-1 does.
std::string PlainFrame(const char* id, const std::string& data)
{
    return id + BigEndian(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
}

// Every frame of a tag that `key` names, each as text, in the tag's order:
//   "TIT2"                 a text frame, its fields joined with "|"
//   "TXXX:<description>"   a user text frame, its values joined with "|"
//   "COMM:<lang>:<desc>"   a comment; "USLT:<lang>:<desc>" lyrics
//   "WXXX:<description>"   a link; "UFID:<owner>" an identifier
//   "POPM:<email>"         a rating, as its number
std::vector<std::string> FramesAs(TagLib::ID3v2::Tag* tag, const std::string& key)
{
    // The name is the first four characters and the colon after it is skipped: "COMM:eng:" gives
    // "COMM" and "eng:", a comment in English with an empty description. "WXXX:" gives an empty
    // rest, which matches a link without a description.
    const std::string id = key.substr(0, 4);
    const std::string rest = key.size() > 5 ? key.substr(5) : std::string();
    std::vector<std::string> found;
    // Fields are joined with "|" while the copy is expected to join values with " / ". An output
    // that kept two artists as separate fields would therefore read "A|B" here and fail against
    // the expected "A / B".
    const auto joined = [](const TagLib::StringList& fields, unsigned from) {
        std::string text;
        for (unsigned i = from; i < fields.size(); ++i)
            text += (i > from ? "|" : "") + fields[i].to8Bit(true);
        return text;
    };
    // A matching frame adds an entry even when its text is empty, so the check for absent keys,
    // which looks at the vector and not at the text, also notices a private frame without readable
    // content.
    for (TagLib::ID3v2::Frame* frame : tag->frameList(id.c_str()))
    {
        // This test has to come before the one for plain text frames: TagLib derives the user text
        // class from it, so a TXXX frame would match there too and its description would be joined
        // in as a value.
        if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame))
        {
            if (user->description().to8Bit(true) == rest)
                found.push_back(joined(user->fieldList(), 1));
        }
        else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            found.push_back(joined(text->fieldList(), 0));
        else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame))
        {
            // The language is three bytes without a terminating NUL, so its length is given rather
            // than looked for.
            if (std::string(comment->language().data(), 3) + ":" + comment->description().to8Bit(true) == rest)
                found.push_back(comment->text().to8Bit(true));
        }
        else if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame))
        {
            if (std::string(lyrics->language().data(), 3) + ":" + lyrics->description().to8Bit(true) == rest)
                found.push_back(lyrics->text().to8Bit(true));
        }
        else if (auto* link = dynamic_cast<TagLib::ID3v2::UserUrlLinkFrame*>(frame))
        {
            if (link->description().to8Bit(true) == rest)
                found.push_back(link->url().to8Bit(true));
        }
        else if (auto* ufid = dynamic_cast<TagLib::ID3v2::UniqueFileIdentifierFrame*>(frame))
        {
            // An identifier is binary data, so it is copied by length and may contain NUL bytes.
            if (ufid->owner().to8Bit(true) == rest)
                found.emplace_back(ufid->identifier().data(), ufid->identifier().size());
        }
        else if (auto* rating = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame))
        {
            if (rating->email().to8Bit(true) == rest)
                found.push_back(std::to_string(rating->rating()));
        }
        else if (rest.empty())
            found.push_back(frame->toString().to8Bit(true));
    }
    // Frames of the same name stay in tag order, so joining them afterwards checks their order as
    // well as their texts.
    return found;
}

// ffprobe's view of a file's tags, as a player built on FFmpeg shows them:
// name (lower case) -> value, in order.
std::multimap<std::string, std::string> PlayerTags(const fs::path& file)
{
    // The nw=1 option leaves out ffprobe's section lines, so each tag comes as one line
    // "TAG:name=value". The exit status is not looked at: when ffprobe fails, the map is simply
    // empty and the callers' counts do not match.
    const Outcome probe = RunProgram(
        FFPROBE_EXECUTABLE, {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", file.string()});
    std::multimap<std::string, std::string> tags;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);)
    {
        // A value with a line break in it continues on lines without this prefix. They are passed
        // over, so only the first line of such a value is kept.
        if (line.rfind("TAG:", 0) != 0)
            continue;
        // The first "=" ends the name, and later ones belong to the value. In "TAG:artist=x" it
        // stands at 10, so the name is the 6 characters from position 4.
        const auto eq = line.find('=');
        std::string name = line.substr(4, eq - 4);
        // Taken as unsigned char because tolower has no defined result for the negative values
        // that a plain char may give for bytes above 127.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // Entries with equal names keep the order they were added in, while different names are
        // sorted.
        tags.emplace(name, line.substr(eq + 1));
    }
    return tags;
}

// What one output must carry.
struct Expected
{
    // Frames by FramesAs' key -> their texts, several frames joined by "\n".
    std::map<std::string, std::string> text;
    // Keys no frame may match.
    std::vector<std::string> absent;
    // One expected picture. The type is the number of the ID3v2 picture type, for instance 3 for a
    // front cover and 4 for a back cover, and the data is compared byte for byte.
    struct Pic
    {
        int type;
        std::string mime;
        std::string data;
    };
    // Compared in order and by count: a picture too many fails like a missing one, and a front
    // cover that does not come first fails too. An empty list means that the output must hold no
    // picture.
    std::vector<Pic> pictures;
    // Left out, each a prefix of one entry of leftOut; empty: nothing.
    std::vector<std::string> leftOut;
};

// The suite encodes one MP3 once and every test tags its own copy of it. s_mp3Bytes and
// s_decodedSamples describe that untagged file and serve as the reference for what must still
// stand behind the tag, so no test may write to s_mp3 itself.
class TagCopy : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = TestFolder("tag-copy").Root();
        // A finished output of our own encoder, Info frame first.
        s_mp3 = s_dir / "encoded.mp3";
        const auto pcm = testsupport::MakeSignal(44100, 2, 1.0);
        Mp3EncoderParams params;
        params.m_dwSampleRate = 44100;
        params.m_dwBitrate = 128;
        params.m_nChannels = 2;
        CMp3Encoder encoder(s_mp3, params);
        ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size() * 2)) << FailureText(encoder);
        s_mp3Bytes = ReadFile(s_mp3);
        // Counted once from the untagged file. A tag that upset the Info frame, from which
        // decoders take the padding to cut, would show up later as another number of samples.
        s_decodedSamples = testsupport::DecodeMp3(s_mp3, 2).pcm.size();
        // The pictures go into the namespace's kFront and kBack, which are empty until this has
        // run. Tables of expected pictures must therefore be built inside a test and not as
        // globals.
        for (auto [name, bytes] : {std::pair{"front.png", &kFront}, std::pair{"back.jpg", &kBack}})
        {
            const fs::path picture = s_dir / name;
            ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1", picture.string()}));
            const auto data = ReadFile(picture);
            bytes->assign(data.begin(), data.end());
        }
        // Makes sure that the reference does hold an Info frame. Without one, comparing the
        // outputs with it byte for byte would say nothing about that frame being kept.
        ASSERT_NE(testsupport::FindInFirstFrame(s_mp3Bytes, "Info"), std::string::npos);
    }

    // A copy of the encoder's output to write the tag into.
    static fs::path FreshOutput(const std::string& name, const fs::path& dir = s_dir)
    {
        const fs::path out = dir / (name + ".out.mp3");
        // Overwriting lets several cases use one name, as "untouched" and "out" do, and still
        // start from an untagged file each time.
        fs::copy_file(s_mp3, out, fs::copy_options::overwrite_existing);
        return out;
    }

    // Makes half a second of a stereo tone with the given codec options, which follow the input so
    // that ffmpeg applies them to the output. No metadata is taken over from the input, but ffmpeg
    // may still stamp its own encoder name, which some cases rely on and others switch off.
    static fs::path Source(const std::string& name, const std::vector<std::string>& codec)
    {
        const fs::path file = s_dir / name;
        std::vector<std::string> args = {"-f", "lavfi",         "-i", "sine=frequency=440:duration=0.5", "-ac",
                                         "2",  "-map_metadata", "-1"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(file.string());
        // Not an ASSERT, because that returns without a value and cannot be used in a function
        // that returns a path. After a failure the path is returned all the same and the test goes
        // on with a file that may not exist. The lambdas that make the cases use EXPECT for the
        // same reason.
        EXPECT_TRUE(Ffmpeg(args));
        return file;
    }

    // An MP3 source made of a raw ID3v2 tag body in front of real frames.
    static fs::path Id3Source(const std::string& name, const std::string& version, const std::string& body)
    {
        // Version 0 keeps ffmpeg from writing an ID3v2 tag of its own, which would otherwise stand
        // between the handmade tag and the audio.
        const fs::path plain = Source(name + ".plain.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
        // The header comes to ten bytes: "ID3", two version bytes, one flag byte and four size
        // bytes. The size is that of the body alone. `version` must be built with its length,
        // since its second byte is a NUL.
        const std::string tag = "ID3" + version + std::string(1, '\0') + Id3Size(body.size()) + body;
        std::vector<std::uint8_t> all(tag.begin(), tag.end());
        const auto audio = ReadFile(plain);
        all.insert(all.end(), audio.begin(), audio.end());
        const fs::path file = s_dir / name;
        WriteFile(file, all.data(), all.size());
        return file;
    }

    // The bytes after the ID3v2 tag (the whole file when it has none).
    static std::vector<std::uint8_t> AfterTag(const std::vector<std::uint8_t>& file)
    {
        if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3')
            return file;
        // The reverse of Id3Size, plus the ten header bytes that the stored size leaves out: 00 00
        // 02 2C is 300, so the audio starts at 310. The first byte is widened before the shift by
        // 21 so that the sum is made in std::size_t.
        const std::size_t size =
            10 + (std::size_t(file[6]) << 21 | std::size_t(file[7]) << 14 | std::size_t(file[8]) << 7 | file[9]);
        // A tag that claims more than the file holds gives an empty result instead of an iterator
        // past the end.
        return {file.begin() + static_cast<std::ptrdiff_t>(std::min(size, file.size())), file.end()};
    }

    // A non-empty list names only what must be among the entries, and further ones are allowed: of
    // the fifteen pictures left out in one case, two are checked. An empty list is strict and
    // allows no entry at all.
    static void ExpectLeftOut(const TagCopyResult& result, const std::vector<std::string>& expected)
    {
        std::string all;
        // Collected only for the failure messages, so that they show what was in fact left out.
        for (const std::string& name : result.leftOut)
            all += "[" + name + "]";
        for (const std::string& prefix : expected)
        {
            EXPECT_TRUE(std::any_of(result.leftOut.begin(), result.leftOut.end(),
                                    [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }))
                << prefix << " not among " << all;
        }
        if (expected.empty())
        {
            EXPECT_TRUE(result.leftOut.empty()) << all;
        }
    }

    // The ASSERTs in here end this function, not the calling test, which goes on with its next
    // step.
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
        // With false, TagLib creates no tag when the file has none, so a missing tag gives null
        // here instead of an empty tag that would hide the fault until the frames are compared.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->header()->majorVersion(), 3u);
        // A frame that is missing gives an empty text, and one that occurs twice gives two lines,
        // so both differ from the single expected text.
        for (const auto& [key, text] : expected.text)
        {
            std::string all;
            for (const std::string& one : FramesAs(tag, key))
                all += (all.empty() ? "" : "\n") + one;
            EXPECT_EQ(all, text) << key;
        }
        for (const std::string& key : expected.absent)
            EXPECT_TRUE(FramesAs(tag, key).empty()) << key;
        const auto pictures = tag->frameList("APIC");
        // Stops at a wrong count, which also keeps the index into the expected pictures below
        // within range.
        ASSERT_EQ(pictures.size(), expected.pictures.size());
        std::size_t i = 0;
        for (TagLib::ID3v2::Frame* frame : pictures)
        {
            auto* picture = dynamic_cast<AttachedPictureFrame*>(frame);
            ASSERT_NE(picture, nullptr);
            // Already advanced here, so the message below counts pictures from 1.
            const Expected::Pic& want = expected.pictures[i++];
            EXPECT_EQ(picture->type(), want.type);
            EXPECT_EQ(picture->mimeType().to8Bit(), want.mime);
            EXPECT_TRUE(picture->picture() == Bytes(want.data)) << "picture " << i;
        }

        const auto decoded = testsupport::DecodeMp3(out, 2);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_EQ(decoded.pcm.size(), s_decodedSamples) << "the Info frame's length holds";
    }

    static inline fs::path s_dir;
    static inline fs::path s_mp3;
    static inline std::vector<std::uint8_t> s_mp3Bytes;
    static inline std::size_t s_decodedSamples = 0;
};

// What never describes the new file: the source's encoder and its settings,
// its length, another encoder's gapless and loudness data, private frames.
const std::vector<std::string> kNeverCarried = {
    "TSSE",          "TENC",         "TLEN",          "PRIV",           "COMM:eng:iTunNORM", "TXXX:ITUNSMPB",
    "TXXX:iTunSMPB", "TXXX:ENCODER", "TXXX:ENCODING", "TXXX:ENCODEDBY", "TXXX:LENGTH",
};

// Takes its argument by value and adds to that copy, so a case can name its own absent keys beside
// the common ones.
std::vector<std::string> WithNeverCarried(std::vector<std::string> keys)
{
    keys.insert(keys.end(), kNeverCarried.begin(), kNeverCarried.end());
    return keys;
}

// A rich ID3v2.4 tag as a tagger and a ReplayGain scanner leave it.
void FillRichId3v24(TagLib::ID3v2::Tag* tag)
{
    AddText(tag, "TIT2", {"So What"});
    // Two values in one frame, which the output must hold as one text with " / " between them.
    AddText(tag, "TPE1", {"Miles Davis", "John Coltrane"});
    AddText(tag, "TALB", {"Kind of Blue"});
    AddText(tag, "TPE2", {"Sextet"});
    AddText(tag, "TRCK", {"1/5"});
    AddText(tag, "TPOS", {"1/1"});
    AddText(tag, "TDRC", {"1959-03-02T14:30"});
    // Version 2.3 has only a year for the original release, so month and day are lost and "1959"
    // is expected.
    AddText(tag, "TDOR", {"1959-08-17"});
    AddText(tag, "TCON", {"Modal Jazz"});
    AddText(tag, "TCOM", {"Davis"});
    AddText(tag, "TCMP", {"1"});
    AddText(tag, "TSOP", {"Davis, Miles"});
    AddText(tag, "TSOA", {"Kind of Blue (sort)"});
    AddText(tag, "TSOT", {"So What (sort)"});
    AddText(tag, "TSO2", {"Sextet (sort)"});
    AddText(tag, "TSOC", {"Davis (sort)"});
    AddText(tag, "TBPM", {"136"});
    AddText(tag, "TSRC", {"USSM15900113"});
    AddText(tag, "TPUB", {"Columbia"});
    AddText(tag, "TIT1", {"Modal"});
    AddText(tag, "TIT3", {"Take 1"});
    // This frame and TMOO below exist only in version 2.4. The 2.3 output must carry them as user
    // texts, DISCSUBTITLE and MOOD, instead of dropping them.
    AddText(tag, "TSST", {"Side A"});
    AddText(tag, "TPE3", {"Teo Macero"});
    AddText(tag, "TPE4", {"A Remixer"});
    AddText(tag, "TEXT", {"A Lyricist"});
    AddText(tag, "TCOP", {"1959 Columbia"});
    AddText(tag, "TLAN", {"eng"});
    AddText(tag, "TMOO", {"Cool"});
    AddText(tag, "TKEY", {"Dm"});
    AddText(tag, "TMED", {"Vinyl"});
    tag->addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame("http://musicbrainz.org", "a1b2c3"));
    AddUserText(tag, "MusicBrainz Album Id", "d4e5f6");
    AddUserText(tag, "REPLAYGAIN_TRACK_GAIN", "-6.50 dB");
    AddUserText(tag, "REPLAYGAIN_TRACK_PEAK", "0.988");
    AddUserText(tag, "REPLAYGAIN_ALBUM_GAIN", "-7.10 dB");
    AddUserText(tag, "REPLAYGAIN_ALBUM_PEAK", "0.999");
    AddUserText(tag, "Catalog Number", "CL 1355");
    auto* rating = new TagLib::ID3v2::PopularimeterFrame;
    rating->setEmail("user@example.org");
    rating->setRating(196);
    tag->addFrame(rating);
    // It gets no description, so it is looked up as "WXXX:" with nothing after the colon.
    auto* link = new TagLib::ID3v2::UserUrlLinkFrame;
    link->setUrl("https://example.org/so-what");
    tag->addFrame(link);
    AddNote<TagLib::ID3v2::CommentsFrame>(tag, "eng", "", "mono master");
    // Differs from the comment before it only in language and text. Both must arrive, so the copy
    // may not treat the equal, empty description as a duplicate.
    AddNote<TagLib::ID3v2::CommentsFrame>(tag, "deu", "", "Mono-Master");
    AddNote<TagLib::ID3v2::UnsynchronizedLyricsFrame>(tag, "deu", "", "instrumental");
    // What describes the source's own encoding.
    AddText(tag, "TSSE", {"LAME 3.100 -V2"});
    AddText(tag, "TENC", {"Some Encoder Inc."});
    AddText(tag, "TLEN", {"500"});
    tag->addFrame(new TagLib::ID3v2::PrivateFrame());
    AddNote<TagLib::ID3v2::CommentsFrame>(tag, "eng", "iTunNORM", " 00000A 00000B");
    AddUserText(tag, "iTunSMPB", " 00000000 00000210 0000099C");
}

// Keys are those of FramesAs. Most entries equal what FillRichId3v24 puts in; the others are the
// artists joined into one text, the original date cut to its year, and the two version 2.4 frames
// that become user texts.
const std::map<std::string, std::string> kRichId3Expected = {
    {"TIT2", "So What"},
    {"TPE1", "Miles Davis / John Coltrane"},
    {"TALB", "Kind of Blue"},
    {"TPE2", "Sextet"},
    {"TRCK", "1/5"},
    {"TPOS", "1/1"},
    // Year, day and month, time of day: version 2.3's three frames, which
    // TagLib reads back as one date.
    {"TDRC", "1959-03-02T14:30"},
    {"TCON", "Modal Jazz"},
    {"TCOM", "Davis"},
    {"TCMP", "1"},
    {"TSOP", "Davis, Miles"},
    {"TSOA", "Kind of Blue (sort)"},
    {"TSOT", "So What (sort)"},
    {"TSO2", "Sextet (sort)"},
    {"TSOC", "Davis (sort)"},
    {"TBPM", "136"},
    {"TSRC", "USSM15900113"},
    {"TPUB", "Columbia"},
    // TORY, read back as the original date.
    {"TDOR", "1959"},
    {"TIT1", "Modal"},
    {"TIT3", "Take 1"},
    {"TXXX:DISCSUBTITLE", "Side A"},
    {"TPE3", "Teo Macero"},
    {"TPE4", "A Remixer"},
    {"TEXT", "A Lyricist"},
    {"TCOP", "1959 Columbia"},
    {"TLAN", "eng"},
    {"TXXX:MOOD", "Cool"},
    {"TKEY", "Dm"},
    {"TMED", "Vinyl"},
    {"UFID:http://musicbrainz.org", "a1b2c3"},
    {"TXXX:MusicBrainz Album Id", "d4e5f6"},
    {"TXXX:REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
    {"TXXX:REPLAYGAIN_TRACK_PEAK", "0.988"},
    {"TXXX:REPLAYGAIN_ALBUM_GAIN", "-7.10 dB"},
    {"TXXX:REPLAYGAIN_ALBUM_PEAK", "0.999"},
    {"TXXX:Catalog Number", "CL 1355"},
    {"POPM:user@example.org", "196"},
    {"WXXX:", "https://example.org/so-what"},
    {"COMM:eng:", "mono master"},
    {"COMM:deu:", "Mono-Master"},
    {"USLT:deu:", "instrumental"},
};

TEST_F(TagCopy, FieldsAndPicturesOfEachKindOfSource)
{
    // `make` is a function so that each source is written only when its turn comes, and a failure
    // while making it is reported under that case's name.
    struct Case
    {
        const char* name;
        std::function<fs::path()> make;
        Expected expected;
    };
    // Copies the picture bytes now, which works because the suite's setup has filled kFront and
    // kBack before any test body runs.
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
             tag->setAttribute("WM/TrackNumber", TagLib::String("3"));
             tag->setAttribute("WM/PartOfSet", TagLib::String("1/2"));
             tag->setAttribute("WM/Year", TagLib::String("1957"));
             // Several values: TagLib keeps the first where every reader
             // sees it and the others in the metadata library, which it
             // reads back first.
             TagLib::ASF::AttributeList genres, composers;
             for (const char* genre : {"Jazz", "Hard Bop"})
                 genres.append(TagLib::ASF::Attribute(TagLib::String(genre)));
             for (const char* composer : {"Coltrane", "Tyner", "Garrison"})
                 composers.append(TagLib::ASF::Attribute(TagLib::String(composer)));
             tag->setAttribute("WM/Genre", genres);
             tag->setAttribute("WM/Composer", composers);
             tag->setAttribute("WM/ArtistSortOrder", TagLib::String("Coltrane, John"));
             tag->setAttribute("WM/BeatsPerMinute", TagLib::String("120"));
             tag->setAttribute("WM/Lyrics", TagLib::String("no words"));
             // Describes the source's encoding, so it must not turn up in the output; TSSE is
             // among the keys checked as absent.
             tag->setAttribute("WM/EncodingSettings", TagLib::String("Lavf"));
             TagLib::ASF::Picture cover;
             cover.setType(TagLib::ASF::Picture::FrontCover);
             cover.setMimeType("image/png");
             cover.setPicture(Bytes(kFront));
             TagLib::ASF::Picture backCover;
             backCover.setType(TagLib::ASF::Picture::BackCover);
             backCover.setMimeType("image/jpeg");
             backCover.setPicture(Bytes(kBack));
             // The back cover is put in first while the front cover is expected first, so the case
             // also checks that the copy reorders pictures.
             TagLib::ASF::AttributeList pictures;
             pictures.append(TagLib::ASF::Attribute(backCover));
             pictures.append(TagLib::ASF::Attribute(cover));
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
           {"TDRC", "1957"},
           {"TCON", "Jazz / Hard Bop"},
           {"TCOM", "Coltrane / Tyner / Garrison"},
           {"TSOP", "Coltrane, John"},
           {"TBPM", "120"},
           {"COMM:XXX:", "first take"},
           {"USLT:XXX:", "no words"}},
          kNeverCarried,
          {front, back},
          {}}},
        {"MP3 with ID3v2.4 and ID3v1",
         [] {
             // With -write_xing 0 the source has no Xing or Info frame of its own, so the one
             // found in the output can only be that of the encoder.
             const fs::path file = Source("tagged24.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"});
             TagLib::MPEG::File mp3(file.c_str());
             FillRichId3v24(mp3.ID3v2Tag(true));
             AddPicture(mp3.ID3v2Tag(), AttachedPictureFrame::BackCover, "image/jpeg", Bytes(kBack));
             AddPicture(mp3.ID3v2Tag(), AttachedPictureFrame::FrontCover, "image/png", Bytes(kFront));
             // The ID3v2 tag comes first, field by field.
             mp3.ID3v1Tag(true)->setTitle("Another Title");
             mp3.ID3v1Tag()->setComment("from ID3v1");
             // Saved as version 2.4 on purpose, since the output is to be 2.3 and the frames have
             // to be converted on the way.
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                                  TagLib::ID3v2::v4));
             return file;
         },
         {kRichId3Expected, WithNeverCarried({"COMM:XXX:", "COMM:eng:iTunNORM"}), {front, back}, {}}},
        {"MP3 whose ID3v2 tag holds only an encoder stamp and what is not copied, and an ID3v1 tag",
         [] {
             // The ffmpeg command stamps its encoder into TSSE.
             const fs::path file = Source("stamped.mp3", {"-c:a", "libmp3lame"});
             TagLib::MPEG::File mp3(file.c_str());
             TagLib::ID3v2::Tag* id3 = mp3.ID3v2Tag(true);
             // A check of the source, not of the copy: without the stamp the case would not show
             // that an encoder name alone fails to count as a tag worth keeping.
             EXPECT_FALSE(id3->frameList("TSSE").isEmpty());
             id3->addFrame(new TagLib::ID3v2::PrivateFrame());
             AddUserText(id3, "REPLAYGAIN_TRACK_GAIN", "-3.20 dB");
             AddNote<TagLib::ID3v2::CommentsFrame>(id3, "eng", "iTunNORM", " 0000A");
             TagLib::ID3v1::Tag* v1 = mp3.ID3v1Tag(true);
             v1->setTitle("Giant Steps");
             v1->setArtist("Coltrane");
             v1->setAlbum("Giant Steps");
             v1->setYear(1960);
             v1->setComment("from ID3v1");
             v1->setTrack(1);
             v1->setGenre("Jazz");
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                                  TagLib::ID3v2::v4));
             return file;
         },
         {{{"TIT2", "Giant Steps"},
           {"TPE1", "Coltrane"},
           {"TALB", "Giant Steps"},
           {"TDRC", "1960"},
           {"TRCK", "1"},
           {"TCON", "Jazz"},
           {"COMM:XXX:", "from ID3v1"},
           {"TXXX:REPLAYGAIN_TRACK_GAIN", "-3.20 dB"}},
          kNeverCarried,
          {},
          {}}},
        {"MP3 with only an APEv2 tag and its cover",
         [] {
             const fs::path file = Source("ape.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
             TagLib::MPEG::File mp3(file.c_str());
             TagLib::APE::Tag* ape = mp3.APETag(true);
             ape->setTitle("Blue in Green");
             ape->setArtist("Bill Evans");
             ape->setComment("from APE");
             ape->addValue("REPLAYGAIN_ALBUM_GAIN", "-2.00 dB");
             // An APE cover is a file name, a NUL and then the picture, with no field for a MIME
             // type. The expected result is the picture without the name and with "image/png", so
             // the copy has to split the value and find the type by itself.
             ape->setData("Cover Art (Front)", Bytes(std::string("cover.png") + '\0' + kFront));
             ape->setData("Cover Art (Back)", Bytes(std::string("back.jpg") + '\0' + kBack));
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
             return file;
         },
         {{{"TIT2", "Blue in Green"},
           {"TPE1", "Bill Evans"},
           {"COMM:XXX:", "from APE"},
           {"TXXX:REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"}},
          kNeverCarried,
          {front, back},
          {}}},
        {"FLAC with Vorbis comments, totals apart, several values",
         [] {
             const fs::path file = Source("tagged.flac", {"-c:a", "flac"});
             TagLib::FLAC::File flac(file.c_str());
             TagLib::Ogg::XiphComment* xiph = flac.xiphComment(true);
             xiph->addField("TITLE", "Naima");
             // The false keeps earlier values of the same field. By default addField replaces
             // them, and only the last artist would be left.
             xiph->addField("ARTIST", "Coltrane", false);
             xiph->addField("ARTIST", "Tyner", false);
             xiph->addField("ALBUM", "Giant Steps");
             xiph->addField("ALBUMARTIST", "Quartet");
             xiph->addField("TRACKNUMBER", "6");
             // Vorbis comments may keep number and total in separate fields, while ID3v2 has one
             // frame for both: 6 and 7 must become "6/7", and disc 2 of 3 must become "2/3".
             xiph->addField("TRACKTOTAL", "7");
             xiph->addField("DISCNUMBER", "2");
             xiph->addField("DISCTOTAL", "3");
             xiph->addField("DATE", "1960-05-04");
             xiph->addField("GENRE", "Ballad");
             xiph->addField("COMPOSER", "J. C.");
             xiph->addField("COMMENT", "stereo", false);
             // ID3v2 allows only one comment for each pair of language and description, so the
             // second one is expected under the description "Comment 2" instead of replacing the
             // first.
             xiph->addField("COMMENT", "remastered", false);
             // An empty field must give no lyrics frame at all, which is why "USLT:XXX:" is among
             // the absent keys.
             xiph->addField("LYRICS", "");
             xiph->addField("ARTISTSORT", "Coltrane, John");
             xiph->addField("MUSICBRAINZ_TRACKID", "0f1e2d");
             xiph->addField("REPLAYGAIN_ALBUM_GAIN", "-1.00 dB");
             xiph->addField("CATALOGNUMBER", "A-1");
             xiph->addField("ENCODER", "Lavf");
             auto* cover = new TagLib::FLAC::Picture;
             cover->setType(TagLib::FLAC::Picture::FrontCover);
             cover->setMimeType("image/png");
             cover->setData(Bytes(kFront));
             // The FLAC file owns the picture from here on and deletes it.
             flac.addPicture(cover);
             EXPECT_TRUE(flac.save());
             return file;
         },
         {{{"TIT2", "Naima"},
           {"TPE1", "Coltrane / Tyner"},
           {"TALB", "Giant Steps"},
           {"TPE2", "Quartet"},
           {"TRCK", "6/7"},
           {"TPOS", "2/3"},
           {"TDRC", "1960-05-04"},
           {"TCON", "Ballad"},
           {"TCOM", "J. C."},
           {"COMM:XXX:", "stereo"},
           {"COMM:XXX:Comment 2", "remastered"},
           {"TSOP", "Coltrane, John"},
           {"UFID:http://musicbrainz.org", "0f1e2d"},
           {"TXXX:REPLAYGAIN_ALBUM_GAIN", "-1.00 dB"},
           {"TXXX:CATALOGNUMBER", "A-1"}},
          WithNeverCarried({"USLT:XXX:"}),
          {front},
          {}}},
        {"Ogg Vorbis with text beyond Latin-1",
         [] {
             const fs::path file = Source("tagged.ogg", {"-c:a", "libvorbis"});
             TagLib::Ogg::Vorbis::File ogg(file.c_str());
             ogg.tag()->addField("TITLE", Utf8("Пётр и 東京"));
             ogg.tag()->addField("ARTIST", Utf8("Café Noir"));
             EXPECT_TRUE(ogg.save());
             return file;
         },
         {{{"TIT2", "Пётр и 東京"}, {"TPE1", "Café Noir"}}, kNeverCarried, {}, {}}},
        {"M4A with iTunes atoms and a cover",
         [] {
             const fs::path file = Source("tagged.m4a", {"-c:a", "aac"});
             TagLib::MP4::File m4a(file.c_str());
             TagLib::MP4::Tag* tag = m4a.tag();
             tag->setItem("\251nam", TagLib::StringList("Alabama"));
             tag->setItem("\251ART", TagLib::StringList("Coltrane"));
             tag->setItem("aART", TagLib::StringList("Quartet"));
             tag->setItem("soar", TagLib::StringList("Coltrane, John"));
             // A truth value and a number, not texts: they must come out as the texts "1" and
             // "90".
             tag->setItem("cpil", TagLib::MP4::Item(true));
             tag->setItem("tmpo", TagLib::MP4::Item(90));
             tag->setItem("\251cmt", TagLib::StringList("live"));
             tag->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::StringList(" 00000000 00000840"));
             tag->setItem("----:com.apple.iTunes:iTunNORM", TagLib::StringList(" 0000A"));
             TagLib::MP4::CoverArtList covers;
             // MP4 stores the image format but no picture type, so the single cover is expected as
             // a front cover.
             covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, Bytes(kFront)));
             tag->setItem("covr", covers);
             EXPECT_TRUE(m4a.save());
             return file;
         },
         {{{"TIT2", "Alabama"},
           {"TPE1", "Coltrane"},
           {"TPE2", "Quartet"},
           {"TSOP", "Coltrane, John"},
           {"TCMP", "1"},
           {"TBPM", "90"},
           {"COMM:XXX:", "live"}},
          WithNeverCarried({"TXXX:ITUNNORM", "TXXX:iTunNORM"}),
          {front},
          {}}},
        {"WAV with an ID3 chunk",
         [] {
             const fs::path file = Source("tagged.wav", {"-c:a", "pcm_s16le"});
             TagLib::RIFF::WAV::File wav(file.c_str());
             wav.ID3v2Tag()->setTitle("Equinox");
             wav.ID3v2Tag()->setArtist("Coltrane");
             // The only picture is a back cover and must stay one; the copy may not make it a
             // front cover for want of another.
             AddPicture(wav.ID3v2Tag(), AttachedPictureFrame::BackCover, "image/jpeg", Bytes(kBack));
             EXPECT_TRUE(wav.save());
             return file;
         },
         {{{"TIT2", "Equinox"}, {"TPE1", "Coltrane"}}, kNeverCarried, {back}, {}}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source = c.make();
        // Named after the source with its extension, for example "tagged.wma.out.mp3", so no case
        // overwrites a source or the output of another.
        const fs::path out = FreshOutput(source.filename().string());
        const TagCopyResult result = CopyTags(source, out);
        ASSERT_FALSE(result.failure) << failure::Text(*result.failure);
        ExpectLeftOut(result, c.expected.leftOut);
        ExpectTagged(out, c.expected);
    }
}

// A player built on FFmpeg shows several values of a field as one text and
// each comment on its own.
TEST_F(TagCopy, SeveralValuesAndCommentsAsAPlayerShowsThem)
{
    const fs::path source = Source("player.flac", {"-c:a", "flac"});
    {
        // The inner block closes the file before CopyTags opens it, so that everything saved is on
        // disk by then.
        TagLib::FLAC::File flac(source.c_str());
        TagLib::Ogg::XiphComment* xiph = flac.xiphComment(true);
        xiph->addField("ARTIST", "Coltrane", false);
        xiph->addField("ARTIST", "Tyner", false);
        xiph->addField("ARTIST", "Garrison", false);
        xiph->addField("COMMENT", "stereo", false);
        xiph->addField("COMMENT", "remastered", false);
        ASSERT_TRUE(flac.save());
    }
    const fs::path out = FreshOutput("player");
    ASSERT_FALSE(CopyTags(source, out).failure);
    const auto tags = PlayerTags(out);
    ASSERT_EQ(tags.count("artist"), 1u);
    EXPECT_EQ(tags.find("artist")->second, "Coltrane / Tyner / Garrison");
    // The loop takes each name that begins with "comment", as a player may add the description to
    // the name of the second one. The map sorts by name, so the plain "comment" comes first.
    std::string comments;
    for (const auto& [name, value] : tags)
        if (name.rfind("comment", 0) == 0)
            comments += "[" + value + "]";
    EXPECT_EQ(comments, "[stereo][remastered]");
}

TEST_F(TagCopy, TextIsLatin1WhereItFitsAndUtf16Otherwise)
{
    const fs::path source = Source("encodings.ogg", {"-c:a", "libvorbis"});
    {
        TagLib::Ogg::Vorbis::File ogg(source.c_str());
        ogg.tag()->addField("TITLE", Utf8("Пётр"));
        ogg.tag()->addField("ARTIST", Utf8("Café"));
        ogg.tag()->addField("COMMENT", Utf8("日本"));
        ASSERT_TRUE(ogg.save());
    }
    const fs::path out = FreshOutput("encodings");
    ASSERT_FALSE(CopyTags(source, out).failure);

    TagLib::MPEG::File file(out.c_str());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    ASSERT_NE(tag, nullptr);
    // The "é" of the artist fits into Latin-1, Cyrillic and Japanese do not. Version 2.3 knows no
    // UTF-8, so UTF-16 is what remains for those.
    const std::map<std::string, TagLib::String::Type> expected = {
        {"TIT2", TagLib::String::UTF16}, {"TPE1", TagLib::String::Latin1}, {"COMM", TagLib::String::UTF16}};
    for (const auto& [id, encoding] : expected)
    {
        const auto frames = tag->frameList(id.c_str());
        // Must hold before front() is used below, which has no meaning for an empty list.
        ASSERT_EQ(frames.size(), 1u) << id;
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
             // The bitexact flag keeps ffmpeg from writing its own name into the WAV, which would
             // otherwise be a tag.
             return Source("plain.wav", {"-c:a", "pcm_s16le", "-fflags", "+bitexact"});
         }},
        {"only what is never carried",
         [] {
             const fs::path file = Source("stamp-only.mp3", {"-c:a", "libmp3lame"});
             TagLib::MPEG::File mp3(file.c_str());
             mp3.ID3v2Tag(true)->addFrame(new TagLib::ID3v2::PrivateFrame());
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
             return file;
         }},
        {"a tag whose frame claims more than the tag holds",
         [] {
             // The frame claims 2147483647 bytes while only 54 follow it. The tag's own size is
             // right, 64 bytes, so the fault lies in the frame alone.
             return Id3Source("damaged.mp3", std::string("\x03\x00", 2),
                              std::string("TIT2\x7f\xff\xff\xff\x00\x00", 10) + std::string(54, '\xee'));
         }},
        {"a tag header that promises far more than the file holds",
         [] {
             // The whole file is 14 bytes long, a ten-byte header and a bare frame name, while the
             // header promises 200000000.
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
        const TagCopyResult result = CopyTags(source, out);
        // Having nothing to copy is no failure, not even when the source is damaged or missing.
        // The output must then stay equal byte for byte, so an empty tag in front of it would fail
        // as well.
        EXPECT_FALSE(result.failure);
        EXPECT_TRUE(ReadFile(out) == s_mp3Bytes);
    }
}

// Sources whose tags ask for more than is kept: each converts with what
// fits, names what was left out, and its audio stays whole.
TEST_F(TagCopy, HostileTagsGiveWhatFits)
{
    struct Case
    {
        const char* name;
        std::function<fs::path()> make;
        // Each case brings its own check, as what is kept and what is named as left out differs
        // from case to case.
        std::function<void(const fs::path& out, const TagCopyResult& result)> check;
    };
    const std::vector<Case> cases = {
        {"a picture over 16 MiB beside a small one",
         [] {
             const fs::path file = Source("big-picture.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
             TagLib::MPEG::File mp3(file.c_str());
             TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
             tag->setTitle("Big");
             // One byte over the limit for a single picture, so the case also catches a comparison
             // that is off by one.
             AddPicture(tag, AttachedPictureFrame::FrontCover, "image/png",
                        TagLib::ByteVector(static_cast<unsigned>(kMaxCopiedPictureBytes + 1), 'x'));
             AddPicture(tag, AttachedPictureFrame::BackCover, "image/jpeg", Bytes(kBack));
             EXPECT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
             return file;
         },
         [](const fs::path& out, const TagCopyResult& result) {
             ExpectLeftOut(result, {"picture (front cover) (too large)"});
             ExpectTagged(out, {{{"TIT2", "Big"}}, {}, {{AttachedPictureFrame::BackCover, "image/jpeg", kBack}}, {}});
         }},
        {"17 compressed pictures of 16 MB",
         [] {
             // The leading NUL marks the text as Latin-1; the length 9 is that byte and the eight
             // letters.
             std::string body = PlainFrame("TIT2", std::string("\0Pictures", 9));
             for (int i = 0; i < 17; ++i)
             {
                 // Types 4 to 19, then the front cover, which goes first.
                 const char type = static_cast<char>(i == 16 ? 3 : 4 + i);
                 // The head is 16 bytes: an encoding byte, the 12 letters of the MIME type with
                 // their NUL, the picture type, and a NUL for an empty description. That leaves
                 // 15999984 bytes of picture, the size checked below. A different fill letter for
                 // each picture keeps their contents apart.
                 body += CompressedFrame("APIC", std::string("\0image/x-test\0", 14) + type + '\0', 16000000,
                                         static_cast<char>('a' + i));
             }
             return Id3Source("many-pictures.mp3", std::string("\x03\x00", 2), body);
         },
         [](const fs::path& out, const TagCopyResult& result) {
             // The front cover and the lowest type, 16 MB each: at most
             // 32 MiB of pictures.
             ExpectLeftOut(result, {"picture (leaflet page)", "picture (band logo)"});
             // Two pictures come to 32000000 bytes, which is within 32 MiB (33554432), and a third
             // would pass it. Types 3 and 4 are kept, so 5 to 19 are left out; the leaflet page
             // and the band logo are the first and last of those.
             TagLib::MPEG::File file(out.c_str());
             ASSERT_NE(file.ID3v2Tag(false), nullptr);
             EXPECT_EQ(FramesAs(file.ID3v2Tag(), "TIT2"), std::vector<std::string>{"Pictures"});
             const auto pictures = file.ID3v2Tag()->frameList("APIC");
             ASSERT_EQ(pictures.size(), 2u);
             const auto* first = dynamic_cast<AttachedPictureFrame*>(pictures.front());
             const auto* second = dynamic_cast<AttachedPictureFrame*>(pictures.back());
             EXPECT_EQ(first->type(), AttachedPictureFrame::FrontCover);
             EXPECT_EQ(second->type(), AttachedPictureFrame::BackCover);
             EXPECT_EQ(second->picture().size(), 16000000u - 16u);
         }},
        {"a compressed 300 MB title",
         [] {
             // Packed, the frame is small, so the file gives no hint of the 300 MB it unpacks to.
             // The artist after it must still be copied: one field that is too large may not cost
             // the rest of the tag.
             const std::string body = CompressedFrame("TIT2", std::string(1, '\0'), 300000000, 'a') +
                                      PlainFrame("TPE1", std::string("\0Someone", 8));
             return Id3Source("huge-title.mp3", std::string("\x03\x00", 2), body);
         },
         [](const fs::path& out, const TagCopyResult& result) {
             ExpectLeftOut(result, {"TITLE (too large)"});
             ExpectTagged(out, {{{"TPE1", "Someone"}}, {"TIT2"}, {}, {}});
         }},
        {"a 2 MiB title in plain text",
         [] {
             // Here the size is plain to see in the file, in contrast to the compressed title.
             // Both must be named in the same way.
             const std::string body = PlainFrame("TIT2", '\0' + std::string(2 * 1024 * 1024, 'a')) +
                                      PlainFrame("TPE1", std::string("\0Someone", 8));
             return Id3Source("long-title.mp3", std::string("\x03\x00", 2), body);
         },
         [](const fs::path& out, const TagCopyResult& result) {
             ExpectLeftOut(result, {"TITLE (too large)"});
             ExpectTagged(out, {{{"TPE1", "Someone"}}, {"TIT2"}, {}, {}});
         }},
        {"a WMA whose attribute count says 65535",
         [] {
             const fs::path file = Source("many-attributes.wma", {"-c:a", "wmav2"});
             {
                 TagLib::ASF::File asf(file.c_str());
                 asf.tag()->setTitle("Counted");
                 asf.tag()->setAttribute("WM/AlbumTitle", TagLib::String("Album"));
                 EXPECT_TRUE(asf.save());
             }
             auto bytes = ReadFile(file);
             // The extended content description object's GUID; its count
             // follows the GUID and the object's size.
             const std::string guid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
             // Searched for in the bytes because the object's place depends on what ffmpeg and
             // TagLib wrote before it.
             const std::size_t at = std::string(bytes.begin(), bytes.end()).find(guid);
             EXPECT_NE(at, std::string::npos);
             // The count lies 24 bytes on, after the 16 bytes of the GUID and the 8 of the size.
             // Setting both of its bytes to 0xff gives 65535. When nothing was found, nothing is
             // written, since `at` would then lead outside the vector.
             if (at != std::string::npos)
                 bytes[at + 24] = bytes[at + 25] = 0xff;
             WriteFile(file, bytes.data(), bytes.size());
             return file;
         },
         [](const fs::path& out, const TagCopyResult&) {
             // TagLib finds the file damaged: nothing to copy, the audio whole.
             const auto bytes = ReadFile(out);
             // Holds both for an output without a tag and for one with a tag, as AfterTag returns
             // the whole file in the first case.
             EXPECT_TRUE(AfterTag(bytes) == s_mp3Bytes);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source = c.make();
        const fs::path out = FreshOutput(source.filename().string());
        const TagCopyResult result = CopyTags(source, out);
        ASSERT_FALSE(result.failure) << failure::Text(*result.failure);
        // An ASSERT inside the check leaves only the check, so the decoding below still runs and
        // reports.
        c.check(out, result);
        // Playable, the source's length.
        const auto decoded = testsupport::DecodeMp3(out, 2);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_EQ(decoded.pcm.size(), s_decodedSamples);
    }
}

TEST_F(TagCopy, AnOutputThatCannotBeWrittenFails)
{
    const fs::path source = Source("for-missing-output.flac", {"-c:a", "flac"});
    {
        TagLib::FLAC::File flac(source.c_str());
        // The source needs a tag, because with nothing to copy CopyTags reports no failure and
        // would not show that the output's folder is missing.
        flac.xiphComment(true)->addField("TITLE", "x");
        ASSERT_TRUE(flac.save());
    }
    const TagCopyResult result = CopyTags(source, s_dir / "no such folder" / "out.mp3");
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(*result.failure, failure::Reason::CannotWriteTags);
}

// The output on a small file system that fills while the tag is written:
// every level of free space short of the tag fails as a full disk, and
// never succeeds with a cut file.
TEST_F(TagCopy, AFullDiskFailsAndNeverGivesACutFile)
{
    const fs::path mountPoint = s_dir / "small-disk";
    fs::create_directories(mountPoint);
    // Mounting needs rights that an ordinary user does not have, so the test is skipped there
    // instead of failing.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts however the test ends, also when an ASSERT returns early. It is declared after the
    // mount has succeeded, so the skip above unmounts nothing. The detaching form also works while
    // a file in there is still open.
    struct Unmount
    {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // A source with a 44 KB cover of noise, as a real scan would be.
    const fs::path source = Source("disk-full.flac", {"-c:a", "flac"});
    std::string cover = "\x89PNG\r\n\x1a\n";
    // The noise comes from a fixed seed, so each run has the same picture and the same tag size.
    // Bits 16 to 23 are used because the low bits of such a generator repeat after a few steps.
    std::uint32_t seed = 1;
    while (cover.size() < 44 * 1024)
    {
        seed = seed * 1103515245u + 12345u;
        cover += static_cast<char>(seed >> 16);
    }
    {
        TagLib::FLAC::File flac(source.c_str());
        flac.xiphComment(true)->addField("TITLE", "Full");
        auto* picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/png");
        picture->setData(Bytes(cover));
        flac.addPicture(picture);
        ASSERT_TRUE(flac.save());
    }
    const fs::path reference = FreshOutput("disk-full-reference");
    ASSERT_FALSE(CopyTags(source, reference).failure);
    // The size of the tag, measured on a copy made outside the small disk. The free space for each
    // level below is derived from it.
    const std::uint64_t tagSize = fs::file_size(reference) - s_mp3Bytes.size();

    const auto freeBytes = [&] {
        struct statvfs fsStat = {};
        ::statvfs(mountPoint.c_str(), &fsStat);
        return std::uint64_t{fsStat.f_bavail} * fsStat.f_frsize;
    };
    // Fills the file system until `left` bytes are free.
    const auto leaveFree = [&](std::uint64_t left) {
        // The old filler goes first, so that its space counts as free when the new size is worked
        // out.
        fs::remove(mountPoint / "filler");
        // With 1000000 bytes free and 4096 to be left, the filler gets 995904. The minimum keeps
        // the result at 0 when less is free than should be left, where a plain subtraction would
        // wrap round.
        const std::uint64_t fill = freeBytes() - std::min(freeBytes(), left);
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(fill), 0);
        WriteFile(mountPoint / "filler", zeros.data(), zeros.size());
    };

    const std::uint64_t page = 4096;
    // From no room at all to one page short of the tag. The cover alone is 45056 bytes, so taking
    // a page from the tag's size cannot go below zero.
    for (const std::uint64_t left : {std::uint64_t{0}, page, tagSize / 2, tagSize - page})
    {
        SCOPED_TRACE("free bytes: " + std::to_string(left));
        // Both files of the round before have to go before the fresh copy is made, as the disk is
        // nearly full and would not take it.
        fs::remove(mountPoint / "out.mp3");
        fs::remove(mountPoint / "filler");
        const fs::path out = FreshOutput("out", mountPoint);
        leaveFree(left);
        // Checks that the disk really is as full as intended; a page of tolerance is given because
        // tmpfs hands out space in whole pages. Without this, a filler that was too small would
        // look like a fault of the copy.
        ASSERT_LE(freeBytes(), left + page);
        const TagCopyResult result = CopyTags(source, out);
        ASSERT_TRUE(result.failure) << "a cut file called done";
        EXPECT_EQ(*result.failure, failure::Reason::DiskFull);
    }

    fs::remove(mountPoint / "out.mp3");
    fs::remove(mountPoint / "filler");
    const fs::path out = FreshOutput("out", mountPoint);
    // The counterpart of the loop: with four pages more than the tag needs, the same copy has to
    // succeed, so the failures above come from the missing space and not from the small disk as
    // such.
    leaveFree(tagSize + 4 * page);
    const TagCopyResult result = CopyTags(source, out);
    ASSERT_FALSE(result.failure);
    // Equal to the reference byte for byte, which shows that the tag is complete and does not
    // depend on how tight the space was.
    EXPECT_TRUE(ReadFile(out) == ReadFile(reference));
}
}
