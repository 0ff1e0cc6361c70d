// Reads a source's tags for the tag copy: every block of the file (ID3v2,
// APE, ID3v1, a WAV's INFO ...), merged field by field, through the guarded
// stream (GuardedStream.h) that keeps what hostile tags can cost within fixed
// bounds.

#include "convert/tags/TagSource.h"

#include "convert/tags/GuardedStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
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
