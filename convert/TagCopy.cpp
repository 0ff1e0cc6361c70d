/*
 * Carries a fixed set of text fields and the pictures of a source file over into the ID3v2.3 tag
 * of an MP3. CopyTags first has ReadSourceTags gather everything into a SourceTags, whose values
 * outlive the source's TagLib objects, so the source is closed before WriteTag opens the MP3.
 * WriteTag turns the values into frames and saves them, and SyncToDisk then pushes the file to the
 * disk. Trouble while reading is not a failure and leaves the MP3 as it was; trouble while writing
 * or syncing is reported.
 */
#include "convert/TagCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace
{
using TagLib::ID3v2::AttachedPictureFrame;

// The common form between the readers of each source format and the ID3 frames WriteTag builds,
// holding no pointer into the source file.
struct Picture
{
    AttachedPictureFrame::Type type = AttachedPictureFrame::Other;
    TagLib::String mimeType;
    TagLib::String description;
    TagLib::ByteVector data;
};

struct SourceTags
{
    TagLib::PropertyMap text;
    std::vector<Picture> pictures;

    // Decides whether the MP3 is opened at all: one picture without text is enough, and so is one
    // field without a picture.
    bool IsEmpty() const { return text.isEmpty() && pictures.empty(); }
};

// The fields carried over, by TagLib's common names; each reader maps its
// own names (WM/AlbumArtist, TPE2, ALBUMARTIST, aART ...) onto these.
const char* const kCopiedFields[] = {
    "TITLE", "ARTIST", "ALBUM", "ALBUMARTIST", "DATE", "GENRE", "COMPOSER", "COMMENT", "LYRICS",
};

// A missing key and a key with no values both give an empty string, so callers need only test
// isEmpty.
TagLib::String FirstValue(const TagLib::PropertyMap& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->second.isEmpty())
        return {};
    return found->second.front();
}

// "3" and a total of "12" kept apart (Vorbis comments do so) become the
// "3/12" that an ID3 tag holds in one frame.
TagLib::String NumberOfTotal(const TagLib::PropertyMap& map, const char* numberKey,
                             std::initializer_list<const char*> totalKeys)
{
    TagLib::String number = FirstValue(map, numberKey);
    // TagLib's find returns -1 when nothing matches, so a number that already reads "3/12" is
    // returned as it is. A total without a number gives nothing.
    if (number.isEmpty() || number.find("/") >= 0)
        return number;
    // The first key with a value wins: number "3", no TRACKTOTAL and TOTALTRACKS "12" give "3/12".
    for (const char* key : totalKeys)
    {
        const TagLib::String total = FirstValue(map, key);
        if (!total.isEmpty())
            return number + "/" + total;
    }
    return number;
}

// type is the raw number from the file. It is checked against the enum's range before the cast, so
// 21 or -1 becomes Other.
void AddPicture(SourceTags& tags, int type, const TagLib::String& mimeType, const TagLib::String& description,
                const TagLib::ByteVector& data)
{
    // The limit holds for each picture, not for their sum; a picture of exactly
    // kMaxCopiedPictureBytes is still copied.
    if (data.isEmpty() || data.size() > kMaxCopiedPictureBytes)
        return;
    Picture picture;
    // Every source format numbers picture types as ID3 does (0 other,
    // 3 front cover, ... 20 publisher logo).
    picture.type = type >= 0 && type <= AttachedPictureFrame::PublisherLogo
                       ? static_cast<AttachedPictureFrame::Type>(type)
                       : AttachedPictureFrame::Other;
    picture.mimeType = mimeType;
    picture.description = description;
    picture.data = data;
    tags.pictures.push_back(std::move(picture));
}

void ReadId3Pictures(SourceTags& tags, TagLib::ID3v2::Tag* id3)
{
    // Callers pass null for a file without an ID3v2 tag.
    if (id3 == nullptr)
        return;
    // Version 2.2's PIC frames are read in as APIC frames.
    for (TagLib::ID3v2::Frame* frame : id3->frameList("APIC"))
    {
        // frameList hands out base pointers; a frame TagLib does not hold as a picture is skipped.
        if (auto* apic = dynamic_cast<AttachedPictureFrame*>(frame))
            AddPicture(tags, apic->type(), apic->mimeType(), apic->description(), apic->picture());
    }
}

void ReadFlacPictures(SourceTags& tags, const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    for (const TagLib::FLAC::Picture* picture : pictures)
        AddPicture(tags, picture->type(), picture->mimeType(), picture->description(), picture->data());
}

// One branch at most runs, chosen by the class TagLib opened the file as. The Ogg formats are
// recognized by their Xiph comment instead, so a single last branch serves them all.
// ID3v2Tag(false) keeps TagLib from creating a tag just to look for pictures.
void ReadPictures(SourceTags& tags, TagLib::File* file)
{
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file))
    {
        for (const TagLib::ASF::Attribute& attribute : asf->tag()->attribute("WM/Picture"))
        {
            const TagLib::ASF::Picture picture = attribute.toPicture();
            // An attribute that does not parse as a picture comes back invalid and is left out.
            if (picture.isValid())
                AddPicture(tags, picture.type(), picture.mimeType(), picture.description(), picture.picture());
        }
    }
    else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        ReadId3Pictures(tags, mpeg->ID3v2Tag(false));
    else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
    {
        // A native FLAC file can hold pictures in its own metadata blocks and in its Xiph comment,
        // so both are read.
        ReadFlacPictures(tags, flac->pictureList());
        if (flac->hasXiphComment())
            ReadFlacPictures(tags, flac->xiphComment()->pictureList());
    }
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
    {
        if (mp4->tag() != nullptr && mp4->tag()->contains("covr"))
        {
            for (const TagLib::MP4::CoverArt& cover : mp4->tag()->item("covr").toCoverArtList())
            {
                // A cover in another format is still copied, with an empty MIME type.
                const char* mime = cover.format() == TagLib::MP4::CoverArt::PNG    ? "image/png"
                                   : cover.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                   : cover.format() == TagLib::MP4::CoverArt::GIF  ? "image/gif"
                                   : cover.format() == TagLib::MP4::CoverArt::BMP  ? "image/bmp"
                                                                                   : "";
                // MP4 cover items carry neither a type nor a description, so each one is entered
                // as a front cover.
                AddPicture(tags, AttachedPictureFrame::FrontCover, mime, {}, cover.data());
            }
        }
    }
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        ReadId3Pictures(tags, wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr);
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
        ReadId3Pictures(tags, aiff->hasID3v2Tag() ? aiff->tag() : nullptr);
    else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()))
        ReadFlacPictures(tags, xiph->pictureList());
}

// What of the source's tags is to be copied; empty when it has none or they
// cannot be read.
SourceTags ReadSourceTags(const std::filesystem::path& source)
{
    SourceTags tags;
    // Opened read-only: a source is never opened for writing.
    TagLib::FileStream stream(source.c_str(), true);
    if (!stream.isOpen())
        return tags;
    // ref reads through stream without owning it; stream is declared first and so is destroyed
    // last. The false skips the audio properties, which are not needed here.
    TagLib::FileRef ref(&stream, false);
    TagLib::File* file = ref.file();
    // file is null when TagLib recognizes no format it can read.
    if (file == nullptr || !file->isValid())
        return tags;

    const TagLib::PropertyMap all = file->properties();
    for (const char* key : kCopiedFields)
    {
        const auto found = all.find(key);
        // The whole value list is copied, so a song with two artists keeps both.
        if (found != all.end() && !found->second.isEmpty())
            tags.text.insert(key, found->second);
    }
    // The total is folded into the number here because TRACKTOTAL and TOTALTRACKS are not copied
    // as fields of their own.
    if (const TagLib::String track = NumberOfTotal(all, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"}); !track.isEmpty())
        tags.text.insert("TRACKNUMBER", TagLib::StringList(track));
    if (const TagLib::String disc = NumberOfTotal(all, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"}); !disc.isEmpty())
        tags.text.insert("DISCNUMBER", TagLib::StringList(disc));

    // Pictures arrive in file order, and the partition below keeps that order within each group:
    // back, front, leaflet becomes front, back, leaflet.
    ReadPictures(tags, file);
    // Players that show one picture show the first: the front cover.
    std::stable_partition(tags.pictures.begin(), tags.pictures.end(),
                          [](const Picture& picture) { return picture.type == AttachedPictureFrame::FrontCover; });
    return tags;
}

// Takes the description and text of one frame together, because an ID3v2 frame stores a single
// encoding for both.
bool AllLatin1(std::initializer_list<TagLib::String> texts)
{
    for (const TagLib::String& text : texts)
    {
        if (!text.isLatin1())
            return false;
    }
    return true;
}

// The same test for a frame's list of values: one value outside Latin-1 moves the whole frame to
// UTF-16. An empty list passes as Latin-1.
bool AllLatin1(const TagLib::StringList& texts)
{
    for (const TagLib::String& text : texts)
    {
        if (!text.isLatin1())
            return false;
    }
    return true;
}

// ID3v2.3 knows ISO-8859-1 and UTF-16; the plainer one wherever it holds
// the whole text.
void ChooseTextEncodings(TagLib::ID3v2::Tag& tag)
{
    const auto pick = [](bool latin1) { return latin1 ? TagLib::String::Latin1 : TagLib::String::UTF16; };
    // Each frame is decided separately, so a Cyrillic title goes out as UTF-16 while an artist
    // such as "Björk" stays Latin-1. Frames of other classes keep the encoding they have.
    for (TagLib::ID3v2::Frame* frame : tag.frameList())
    {
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            text->setTextEncoding(pick(AllLatin1(text->fieldList())));
        else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame))
            comment->setTextEncoding(pick(AllLatin1({comment->description(), comment->text()})));
        else if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame))
            lyrics->setTextEncoding(pick(AllLatin1({lyrics->description(), lyrics->text()})));
        else if (auto* picture = dynamic_cast<AttachedPictureFrame*>(frame))
            picture->setTextEncoding(pick(AllLatin1({picture->description()})));
    }
}

bool SyncToDisk(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // fsync works on the file, not on this descriptor's own writes, so a read-only descriptor also
    // flushes what TagLib wrote through another one.
    const bool synced = ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed fsync; the other way round, the
    // descriptor would leak.
    return ::close(fd) == 0 && synced;
}

// Saves an ID3v2.3 tag alone: StripOthers removes other kinds of tag from the MP3, and
// DoNotDuplicate keeps TagLib from filling one kind from another. output closes the file on
// return, before CopyTags syncs it.
bool WriteTag(const SourceTags& tags, const std::filesystem::path& mp3)
{
    TagLib::MPEG::File output(mp3.c_str(), false);
    // TagLib falls back to read-only when the file may not be written, so being valid is not
    // enough.
    if (!output.isValid() || output.readOnly())
        return false;
    // The true creates the tag when the MP3 has none, so id3 is not null; it belongs to output.
    TagLib::ID3v2::Tag* id3 = output.ID3v2Tag(true);
    // TagLib maps the common names back to frames, such as TRACKNUMBER "3/12" to TRCK.
    id3->setProperties(tags.text);
    for (const Picture& picture : tags.pictures)
    {
        auto frame = std::make_unique<AttachedPictureFrame>();
        frame->setType(picture.type);
        frame->setMimeType(picture.mimeType);
        frame->setDescription(picture.description);
        frame->setPicture(picture.data);
        // The tag owns the frame from here and deletes it. Until then the unique_ptr frees it if a
        // setter throws.
        id3->addFrame(frame.release());
    }
    // Runs after the last frame is added and before save, which writes each frame in the encoding
    // set on it.
    ChooseTextEncodings(*id3);
    // The tag goes in front of the first frame; the frames move along whole.
    if (!output.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3,
                     TagLib::File::DoNotDuplicate))
        return false;
    return true;
}
}

std::optional<failure::Reason> CopyTags(const std::filesystem::path& source, const std::filesystem::path& mp3)
{
    SourceTags tags;
    try
    {
        // tags is assigned only when reading finishes, so an exception cannot leave a half-read
        // set to be written.
        tags = ReadSourceTags(source);
    }
    catch (...)
    {
        // A tag that makes the reader fail is left behind; the sound is what
        // the user converts.
        return std::nullopt;
    }
    // Returns before the MP3 is opened, so a source without tags costs no rewrite and no sync.
    if (tags.IsEmpty())
        return std::nullopt;

    bool written = false;
    try
    {
        written = WriteTag(tags, mp3);
    }
    catch (...)
    {
        // An exception counts as a failed write. The MP3 is edited in place, so it may already
        // have changed by then.
        written = false;
    }
    // The sync is tried only after a successful save, and its failure counts as much as a failed
    // write.
    if (!written || !SyncToDisk(mp3))
        return failure::Reason::CannotWriteTags;
    return std::nullopt;
}
