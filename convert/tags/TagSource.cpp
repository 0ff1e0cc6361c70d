// Reads a source's tags for the tag copy: every block of the file (ID3v2,
// APE, ID3v1, a WAV's INFO ...), merged field by field, through a stream and
// a guard that keep what hostile tags can cost within fixed bounds.

#include "convert/tags/TagSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "platform/failure/Failure.h"

namespace tagcopy
{
namespace
{
using TagLib::ID3v2::AttachedPictureFrame;

// What reading a source's tags may cost, whatever its tags say. TagLib keeps
// what it reads, text even at four bytes a character; these bounds keep a
// conversion's memory within a few hundred megabytes.
// - Bytes read from the source, all together. Far beyond any real tag.
constexpr unsigned long kReadBudget = 64 * kMiB;
// - Bytes that compressed ID3v2 frames inflate to, all together: the
//   pictures that may be kept and some more.
constexpr std::size_t kInflateBudget = kMaxCopiedPicturesBytes + 16 * kMiB;
// - One text frame's data as read: a value of kMaxCopiedTextBytes in UTF-16
//   with a description.
constexpr std::size_t kMaxTextFrameBytes = 4 * kMiB;
// - One picture frame: the picture and its MIME type and description.
constexpr std::size_t kMaxPictureFrameBytes = kMaxCopiedPictureBytes + 64 * 1024;
// - Any other frame, none of which is carried.
constexpr std::size_t kMaxOtherFrameBytes = 1 * kMiB;

const char* const kPictureTypeNames[] = {
    "other",
    "file icon",
    "other file icon",
    "front cover",
    "back cover",
    "leaflet page",
    "media",
    "lead artist",
    "artist",
    "conductor",
    "band",
    "composer",
    "lyricist",
    "recording location",
    "during recording",
    "during performance",
    "movie screen capture",
    "coloured fish",
    "illustration",
    "band logo",
    "publisher logo",
};

std::string FrameName(const TagLib::ByteVector& id)
{
    if (id == "APIC")
        return "picture";
    const TagLib::String key = FrameNames::frameIDToKey(id);
    return key.isEmpty() ? std::string(id.data(), id.size()) : key.to8Bit(true);
}

bool IsTextFrame(const TagLib::ByteVector& id)
{
    return id.startsWith("T") || id.startsWith("W") || id == "COMM" || id == "USLT";
}

// Frames a copy would carry; the others are dropped whatever they hold.
bool IsCarriedFrame(const TagLib::ByteVector& id)
{
    if (id == "TSSE" || id == "TENC" || id == "TLEN" || id == "TFLT")
        return false;
    return IsTextFrame(id) || id == "APIC" || id == "POPM" || id == "UFID";
}

std::uint32_t BigEndian(const char* p)
{
    return std::uint32_t(std::uint8_t(p[0])) << 24 | std::uint32_t(std::uint8_t(p[1])) << 16 |
           std::uint32_t(std::uint8_t(p[2])) << 8 | std::uint8_t(p[3]);
}

bool IsSyncSafe(const char* p)
{
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

std::uint32_t SyncSafe(const char* p)
{
    return std::uint32_t(p[0] & 0x7f) << 21 | std::uint32_t(p[1] & 0x7f) << 14 | std::uint32_t(p[2] & 0x7f) << 7 |
           std::uint32_t(p[3] & 0x7f);
}

// The reverse of TagLib's SynchData::decode: a zero after every 0xFF.
TagLib::ByteVector SynchEncode(const TagLib::ByteVector& data)
{
    TagLib::ByteVector out;
    for (const char byte : data)
    {
        out.append(byte);
        if (static_cast<unsigned char>(byte) == 0xff)
            out.append('\0');
    }
    return out;
}

// What a zlib stream inflates to: its size, counted up to cap + 1, and its
// first bytes; the rest is never kept.
struct Inflated
{
    std::size_t size = 0;
    std::string head;
};

Inflated Inflate(const char* data, std::size_t size, std::size_t cap)
{
    Inflated inflated;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
    {
        inflated.size = cap + 1;
        return inflated;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    std::vector<Bytef> out(256 * 1024);
    for (;;)
    {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = out.size() - stream.avail_out;
        if (inflated.head.empty())
            inflated.head.assign(reinterpret_cast<const char*>(out.data()), std::min<std::size_t>(got, 1024));
        inflated.size += got;
        if (inflated.size > cap || result != Z_OK || stream.avail_out != 0)
            break;
    }
    inflateEnd(&stream);
    return inflated;
}

// The picture type in the start of an APIC frame's data (text encoding,
// MIME type, type); -1 when it is not there.
int PictureTypeIn(const std::string& head)
{
    const std::size_t end = head.find('\0', 1);
    return end == std::string::npos || end + 1 >= head.size() ? -1 : static_cast<unsigned char>(head[end + 1]);
}

// Makes an ID3v2.3/2.4 tag's body safe for TagLib before it parses it: a
// frame that would inflate or read beyond its bound is marked encrypted,
// which TagLib keeps as raw bytes and never inflates nor reads as text.
// Compressed frames share one allowance: text first, then pictures, the
// front cover first and the others by type, as the copy keeps them.
class Id3Guard
{
public:
    explicit Id3Guard(std::vector<std::string>& leftOut) : m_leftOut(leftOut) {}

    void Guard(TagLib::ByteVector& body, int version, unsigned char tagFlags)
    {
        if (version != 3 && version != 4)
            return;
        if (version == 3 && (tagFlags & 0x80) != 0)
        {
            // The whole body is unsynchronised: frames are found in its decoded
            // form, which is then encoded again for TagLib to decode.
            TagLib::ByteVector decoded = TagLib::ID3v2::SynchData::decode(body);
            GuardFrames(decoded, version, tagFlags);
            body = SynchEncode(decoded);
            return;
        }
        GuardFrames(body, version, tagFlags);
    }

private:
    struct Compressed
    {
        char* header;
        std::size_t inflated;
        int rank;
        int pictureType;
    };

    void GuardFrames(TagLib::ByteVector& body, int version, unsigned char tagFlags)
    {
        const unsigned char compressedFlag = version == 3 ? 0x80 : 0x08;
        const unsigned char encryptedFlag = version == 3 ? 0x40 : 0x04;
        std::vector<Compressed> compressed;
        std::size_t at = 0;
        if ((tagFlags & 0x40) != 0 && body.size() >= 4)
            at = version == 3 ? std::size_t{BigEndian(body.data())} + 4 : SyncSafe(body.data());
        while (at + 10 <= body.size() && body[at] != '\0')
        {
            char* header = body.data() + at;
            const std::size_t size =
                version == 4 && IsSyncSafe(header + 4) ? SyncSafe(header + 4) : BigEndian(header + 4);
            if (size > body.size() - at - 10)
                break;
            at += 10 + size;
            const TagLib::ByteVector id(header, 4);
            const unsigned char flags = static_cast<unsigned char>(header[9]);
            if ((flags & encryptedFlag) != 0)
                continue;
            const std::size_t bound = IsTextFrame(id) ? kMaxTextFrameBytes
                                      : id == "APIC"  ? kMaxPictureFrameBytes
                                                      : kMaxOtherFrameBytes;
            if ((flags & compressedFlag) == 0)
            {
                if (IsTextFrame(id) && size > bound)
                    Refuse(header, encryptedFlag, -1);
                continue;
            }
            // Compressed data follows its inflated size (4 bytes); in 2.4 it
            // may itself be unsynchronised.
            if (size <= 4)
                continue;
            TagLib::ByteVector deflated(header + 14, static_cast<unsigned>(size - 4));
            if (version == 4 && ((tagFlags & 0x80) != 0 || (flags & 0x02) != 0))
                deflated = TagLib::ID3v2::SynchData::decode(deflated);
            const Inflated inflated = Inflate(deflated.data(), deflated.size(), bound);
            const int type = id == "APIC" ? PictureTypeIn(inflated.head) : -1;
            if (inflated.size > bound)
            {
                Refuse(header, encryptedFlag, type);
                continue;
            }
            const int rank = IsTextFrame(id)                            ? 0
                             : type == AttachedPictureFrame::FrontCover ? 1
                             : id == "APIC"                             ? 2 + std::max(type, 0)
                                                                        : 100;
            compressed.push_back({header, inflated.size, rank, type});
        }
        std::stable_sort(compressed.begin(), compressed.end(),
                         [](const Compressed& a, const Compressed& b) { return a.rank < b.rank; });
        for (const Compressed& frame : compressed)
        {
            if (frame.inflated <= m_inflateLeft)
                m_inflateLeft -= frame.inflated;
            else
                Refuse(frame.header, encryptedFlag, frame.pictureType);
        }
    }

    void Refuse(char* header, unsigned char encryptedFlag, int pictureType)
    {
        header[9] = static_cast<char>(header[9] | encryptedFlag);
        const TagLib::ByteVector id(header, 4);
        if (!IsCarriedFrame(id))
            return;
        const bool typed = id == "APIC" && pictureType >= 0 && pictureType <= AttachedPictureFrame::PublisherLogo;
        m_leftOut.push_back((typed ? PictureName(pictureType) : FrameName(id)) + " (too large)");
    }

    std::vector<std::string>& m_leftOut;
    std::size_t m_inflateLeft = kInflateBudget;
};

// The source, read-only, as TagLib reads it: at most kReadBudget bytes in all,
// and each ID3v2 tag's body guarded before TagLib sees it. TagLib reads a
// tag's 10-byte header and then its whole body in one block.
class GuardedStream : public TagLib::IOStream
{
public:
    GuardedStream(const std::filesystem::path& path, std::vector<std::string>& leftOut)
        : m_file(path.c_str(), true), m_guard(leftOut)
    {
    }

    bool Exhausted() const { return m_exhausted; }

    TagLib::FileName name() const override { return m_file.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (length > m_budget)
        {
            m_exhausted = true;
            length = m_budget;
        }
        const long at = m_file.tell();
        TagLib::ByteVector block = m_file.readBlock(length);
        m_budget -= std::min<unsigned long>(block.size(), m_budget);
        if (m_bodyAt >= 0 && at == m_bodyAt && block.size() == m_bodySize)
            m_guard.Guard(block, m_version, m_tagFlags);
        m_bodyAt = -1;
        if (block.size() == 10 && block.startsWith("ID3") && IsSyncSafe(block.data() + 6))
        {
            m_bodyAt = at + 10;
            m_bodySize = SyncSafe(block.data() + 6);
            m_version = block[3];
            m_tagFlags = static_cast<unsigned char>(block[5]);
        }
        return block;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_file.isOpen(); }
    void seek(long offset, Position position) override { m_file.seek(offset, position); }
    void clear() override { m_file.clear(); }
    long tell() const override { return m_file.tell(); }
    long length() override { return m_file.length(); }
    void truncate(long) override {}

private:
    TagLib::FileStream m_file;
    Id3Guard m_guard;
    unsigned long m_budget = kReadBudget;
    bool m_exhausted = false;
    long m_bodyAt = -1;
    unsigned m_bodySize = 0;
    int m_version = 0;
    unsigned char m_tagFlags = 0;
};

// One block of tags (an ID3v2 tag, an APE tag ...) as read, before it is
// merged with the others of the same file.
struct Block
{
    TagLib::PropertyMap text;
    std::vector<Note> comments;
    std::vector<Note> lyrics;
};

bool IsNoteKey(const TagLib::String& key)
{
    return key.startsWith("COMMENT") || key.startsWith("LYRICS");
}

// A block read from a property map: COMMENT and LYRICS (and their
// "COMMENT:DESCRIPTION" forms) become notes of unknown language.
Block FromProperties(const TagLib::PropertyMap& map)
{
    Block block;
    for (const auto& [key, values] : map)
    {
        if (!IsNoteKey(key))
        {
            block.text.insert(key, values);
            continue;
        }
        const int colon = key.find(":");
        const TagLib::String description = colon < 0 ? TagLib::String() : key.substr(colon + 1);
        auto& notes = key.startsWith("COMMENT") ? block.comments : block.lyrics;
        for (const TagLib::String& value : values)
            notes.push_back({"XXX", description, value});
    }
    return block;
}

// Field by field: what an earlier block has, a later one does not replace.
void Merge(SourceTags& tags, Block block)
{
    for (const auto& [key, values] : block.text)
    {
        if (!tags.text.contains(key))
            tags.text.insert(key, values);
    }
    if (tags.comments.empty())
        tags.comments = std::move(block.comments);
    if (tags.lyrics.empty())
        tags.lyrics = std::move(block.lyrics);
}

void AddPicture(SourceTags& tags, std::vector<std::string>& leftOut, int type, const TagLib::String& mimeType,
                const TagLib::String& description, const TagLib::ByteVector& data)
{
    // Every source format numbers picture types as ID3 does (0 other,
    // 3 front cover, ... 20 publisher logo).
    if (type < 0 || type > AttachedPictureFrame::PublisherLogo)
        type = AttachedPictureFrame::Other;
    if (data.isEmpty())
        return;
    if (data.size() > kMaxCopiedPictureBytes)
    {
        leftOut.push_back(PictureName(type) + " (too large)");
        return;
    }
    tags.pictures.push_back({type, mimeType, description, data});
}

bool IsOtherEncodersNote(const TagLib::String& description)
{
    const TagLib::String upper = description.upper();
    return upper == "ITUNNORM" || upper == "ITUNSMPB" || upper == "ITUNPGAP";
}

void ReadId3v2(SourceTags& tags, std::vector<std::string>& leftOut, TagLib::ID3v2::Tag* id3)
{
    if (id3 == nullptr)
        return;
    Block block;
    for (const auto& [key, values] : id3->properties())
    {
        if (!IsNoteKey(key))
            block.text.insert(key, values);
    }
    for (TagLib::ID3v2::Frame* frame : id3->frameList("TXXX"))
    {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (user == nullptr)
            continue;
        const TagLib::PropertyMap field = user->asProperties();
        if (!field.isEmpty())
            tags.userTextNames.emplace(field.begin()->first, user->description());
    }
    // The one text frame TagLib names no field for.
    for (TagLib::ID3v2::Frame* frame : id3->frameList("TSST"))
    {
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            block.text.insert("DISCSUBTITLE", text->fieldList());
    }
    for (TagLib::ID3v2::Frame* frame : id3->frameList("COMM"))
    {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment != nullptr && !IsOtherEncodersNote(comment->description()))
            block.comments.push_back({comment->language(), comment->description(), comment->text()});
    }
    for (TagLib::ID3v2::Frame* frame : id3->frameList("USLT"))
    {
        if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame))
            block.lyrics.push_back({lyrics->language(), lyrics->description(), lyrics->text()});
    }
    for (TagLib::ID3v2::Frame* frame : id3->frameList("POPM"))
    {
        if (auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame))
            tags.ratings.push_back({popm->email(), popm->rating(), popm->counter()});
    }
    // Version 2.2's PIC frames are read in as APIC frames.
    for (TagLib::ID3v2::Frame* frame : id3->frameList("APIC"))
    {
        if (auto* apic = dynamic_cast<AttachedPictureFrame*>(frame))
            AddPicture(tags, leftOut, apic->type(), apic->mimeType(), apic->description(), apic->picture());
    }
    Merge(tags, std::move(block));
}

TagLib::String MimeTypeOf(const TagLib::ByteVector& data)
{
    if (data.startsWith("\x89PNG"))
        return "image/png";
    if (data.startsWith("\xff\xd8"))
        return "image/jpeg";
    if (data.startsWith("GIF8"))
        return "image/gif";
    if (data.startsWith("BM"))
        return "image/bmp";
    return "image/";
}

// APEv2 keeps a picture as a binary item "Cover Art (Front)" ... holding a
// file name, a zero byte and the picture.
void ReadApe(SourceTags& tags, std::vector<std::string>& leftOut, TagLib::APE::Tag* ape)
{
    if (ape == nullptr)
        return;
    static const char* const kApeNames[] = {
        "OTHER",
        "ICON",
        "OTHER ICON",
        "FRONT",
        "BACK",
        "LEAFLET",
        "MEDIA",
        "LEAD ARTIST",
        "ARTIST",
        "CONDUCTOR",
        "BAND",
        "COMPOSER",
        "LYRICIST",
        "RECORDING LOCATION",
        "DURING RECORDING",
        "DURING PERFORMANCE",
        "VIDEO CAPTURE",
        "FISH",
        "ILLUSTRATION",
        "BAND LOGOTYPE",
        "PUBLISHER LOGOTYPE",
    };
    const bool hadPictures = !tags.pictures.empty();
    for (const auto& [key, item] : ape->itemListMap())
    {
        if (hadPictures || item.type() != TagLib::APE::Item::Binary || !key.upper().startsWith("COVER ART ("))
            continue;
        const TagLib::String name = key.upper().substr(11, key.size() - 12);
        int type = AttachedPictureFrame::Other;
        for (int i = 0; i <= AttachedPictureFrame::PublisherLogo; ++i)
        {
            if (name == kApeNames[i])
                type = i;
        }
        const TagLib::ByteVector value = item.binaryData();
        const int end = value.find('\0');
        if (end < 0)
            continue;
        const TagLib::ByteVector data = value.mid(static_cast<unsigned>(end) + 1);
        AddPicture(tags, leftOut, type, MimeTypeOf(data), {}, data);
    }
    Merge(tags, FromProperties(ape->properties()));
}

void ReadFlacPictures(SourceTags& tags, std::vector<std::string>& leftOut,
                      const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    for (const TagLib::FLAC::Picture* picture : pictures)
        AddPicture(tags, leftOut, picture->type(), picture->mimeType(), picture->description(), picture->data());
}

// ASF keeps one value of a field in the header's Extended Content
// Description object and the field's further values in the Metadata Library
// (inside the Header Extension), so that readers that know only the first
// object still see the main value. TagLib lists a field's values in the
// order it meets the objects; where the Header Extension comes first, as it
// usually does, the main value ends up last. The names of the fields whose
// values it lists in that turned order.
std::set<TagLib::String> AsfFieldsListedMainValueLast(TagLib::IOStream& stream)
{
    static const unsigned char kHeaderExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                       0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const unsigned char kExtendedContent[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                       0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
    const auto isGuid = [](const TagLib::ByteVector& block, const unsigned char(&guid)[16]) {
        return block.size() >= 16 && std::equal(guid, guid + 16, reinterpret_cast<const unsigned char*>(block.data()));
    };
    const auto word = [](const TagLib::ByteVector& block, unsigned at) {
        return static_cast<unsigned>(static_cast<unsigned char>(block[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(block[at + 1])) << 8;
    };

    std::set<TagLib::String> names;
    stream.seek(0, TagLib::IOStream::Beginning);
    const TagLib::ByteVector header = stream.readBlock(30);
    if (header.size() != 30)
        return names;
    const long end = stream.length();
    bool extensionSeen = false;
    long at = 30;
    for (unsigned count = header.toUInt(24, false); count > 0 && at + 24 <= end; --count)
    {
        stream.seek(at, TagLib::IOStream::Beginning);
        const TagLib::ByteVector object = stream.readBlock(24);
        if (object.size() != 24)
            break;
        const unsigned long long size = object.toLongLong(16, false);
        if (size < 24 || size > static_cast<unsigned long long>(end - at))
            break;
        if (isGuid(object, kHeaderExtension))
            extensionSeen = true;
        else if (isGuid(object, kExtendedContent) && extensionSeen)
        {
            // Descriptors: name length, name (UTF-16LE, ending in NUL),
            // value type, value length, value.
            const long objectEnd = at + static_cast<long>(size);
            const TagLib::ByteVector countBlock = stream.readBlock(2);
            if (countBlock.size() != 2)
                break;
            long next = at + 26;
            for (unsigned descriptors = word(countBlock, 0); descriptors > 0; --descriptors)
            {
                stream.seek(next, TagLib::IOStream::Beginning);
                const TagLib::ByteVector nameLength = stream.readBlock(2);
                if (nameLength.size() != 2 || next + 2 + word(nameLength, 0) + 4 > objectEnd)
                    break;
                const TagLib::ByteVector name = stream.readBlock(word(nameLength, 0));
                const TagLib::ByteVector value = stream.readBlock(4);
                if (value.size() != 4)
                    break;
                TagLib::String text(name, TagLib::String::UTF16LE);
                if (!text.isEmpty() && text[text.size() - 1] == 0)
                    text = text.substr(0, text.size() - 1);
                names.insert(text);
                next += 2 + word(nameLength, 0) + 4 + word(value, 2);
            }
        }
        at += static_cast<long>(size);
    }
    return names;
}

// Puts each ASF field's main value first again (see above), in the tag as
// read; the file is not written.
void PutAsfMainValuesFirst(TagLib::ASF::File& asf, TagLib::IOStream& stream)
{
    for (const TagLib::String& name : AsfFieldsListedMainValueLast(stream))
    {
        TagLib::ASF::AttributeList values = asf.tag()->attribute(name);
        if (values.size() < 2)
            continue;
        values.prepend(values.back());
        values.erase(--values.end());
        asf.tag()->setAttribute(name, values);
    }
}

void ReadPictures(SourceTags& tags, std::vector<std::string>& leftOut, TagLib::File* file)
{
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file))
    {
        for (const TagLib::ASF::Attribute& attribute : asf->tag()->attribute("WM/Picture"))
        {
            const TagLib::ASF::Picture picture = attribute.toPicture();
            if (picture.isValid())
                AddPicture(tags, leftOut, picture.type(), picture.mimeType(), picture.description(), picture.picture());
        }
    }
    else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
    {
        ReadFlacPictures(tags, leftOut, flac->pictureList());
        if (flac->hasXiphComment())
            ReadFlacPictures(tags, leftOut, flac->xiphComment()->pictureList());
    }
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
    {
        if (mp4->tag() != nullptr && mp4->tag()->contains("covr"))
        {
            for (const TagLib::MP4::CoverArt& cover : mp4->tag()->item("covr").toCoverArtList())
                AddPicture(tags, leftOut, AttachedPictureFrame::FrontCover, MimeTypeOf(cover.data()), {}, cover.data());
        }
    }
    else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()))
        ReadFlacPictures(tags, leftOut, xiph->pictureList());
}

}

std::string PictureName(int type)
{
    return std::string("picture (") + kPictureTypeNames[type] + ")";
}

// What of the source's tags is to be copied; empty when it has none or they
// cannot be read.
SourceTags ReadSourceTags(const std::filesystem::path& source, std::vector<std::string>& leftOut)
{
    SourceTags tags;
    GuardedStream stream(source, leftOut);
    if (!stream.isOpen())
        return tags;
    TagLib::FileRef ref(&stream, false);
    TagLib::File* file = ref.file();
    if (file == nullptr || !file->isValid())
        return tags;

    // An MP3 may hold several blocks of tags; each is read, in order of
    // precedence, and merged field by field.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
    {
        ReadId3v2(tags, leftOut, mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag(false) : nullptr);
        ReadApe(tags, leftOut, mpeg->hasAPETag() ? mpeg->APETag(false) : nullptr);
        if (mpeg->hasID3v1Tag())
            Merge(tags, FromProperties(mpeg->ID3v1Tag(false)->properties()));
    }
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
    {
        ReadId3v2(tags, leftOut, wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr);
        if (wav->hasInfoTag())
            Merge(tags, FromProperties(wav->InfoTag()->properties()));
    }
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
        ReadId3v2(tags, leftOut, aiff->hasID3v2Tag() ? aiff->tag() : nullptr);
    else if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(file->tag()))
        ReadApe(tags, leftOut, ape);
    else
    {
        if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file))
            PutAsfMainValuesFirst(*asf, stream);
        ReadPictures(tags, leftOut, file);
        Merge(tags, FromProperties(file->properties()));
    }
    if (stream.Exhausted())
        leftOut.push_back("tags beyond the first 64 MiB");
    return tags;
}
}
