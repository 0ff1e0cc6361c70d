// Writes the tags read from a source (TagSource.cpp) into the MP3 as one
// bounded ID3v2.3 tag in front of the audio, and checks every byte written.

#include "convert/tags/TagCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include "convert/tags/TagSource.h"
#include "platform/failure/Failure.h"
#include "platform/fileio/FileIo.h"

namespace
{
using namespace tagcopy;

// Fields that describe the source's own encoding, which would lie about
// the new file, and those written in their own way below.
bool IsNeverCarried(const TagLib::String& key)
{
    // Entries must be in upper case, because the key is upper-cased before the comparison:
    // "encoder" and "Encoder" both match "ENCODER". The whole name has to match, so a longer key
    // that merely begins with one of these is still carried.
    static const char* const kKeys[] = {
        "ENCODING", "ENCODEDBY", "ENCODER",  "ENCODERSETTINGS", "ENCODER_OPTIONS",
        "LENGTH",   "FILETYPE",  "ITUNSMPB", "ITUNNORM",        "ITUNPGAP",
    };
    const TagLib::String upper = key.upper();
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return upper == k; });
}

bool IsWrittenApart(const TagLib::String& key)
{
    // A field named here is skipped by the general loop in BuildTag, so each name needs its own
    // reader there, or its value is lost without an entry in leftOut. The key is compared as it
    // stands, since a TagLib PropertyMap keeps its keys in upper case.
    static const char* const kKeys[] = {
        "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS", "DISCNUMBER", "DISCTOTAL", "TOTALDISCS", "DATE", "ORIGINALDATE",
    };
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; });
}

// ID3v2.4 frames that version 2.3 does not have; their fields go to TXXX.
bool IsOnlyIn24(const TagLib::ByteVector& id)
{
    static const char* const kIds[] = {"TDRL", "TDTG", "TMOO", "TPRO", "TSST", "TIPL",
                                       "TMCL", "TDEN", "TDRC", "TDOR", "ASPI", "SIGN"};
    return std::any_of(std::begin(kIds), std::end(kIds), [&](const char* k) { return id == k; });
}

TagLib::String FirstValue(const TagLib::PropertyMap& map, const char* key)
{
    // An absent key, a key without values and an empty first value all come back as an empty
    // string, so callers need only test isEmpty(). Values after the first are ignored.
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
    // A number that already holds a slash is kept as it is, so "3/10" never becomes "3/10/12". The
    // total keys are tried in the order given and the first non-empty one wins: "3" with an empty
    // TRACKTOTAL and TOTALTRACKS "12" gives "3/12". Without a number the result is empty, whatever
    // the totals say.
    TagLib::String number = FirstValue(map, numberKey);
    if (number.isEmpty() || number.find("/") >= 0)
        return number;
    for (const char* key : totalKeys)
    {
        const TagLib::String total = FirstValue(map, key);
        if (!total.isEmpty())
            return number + "/" + total;
    }
    return number;
}

bool AllLatin1(std::initializer_list<TagLib::String> texts)
{
    return std::all_of(texts.begin(), texts.end(), [](const TagLib::String& text) { return text.isLatin1(); });
}

TagLib::String::Type EncodingFor(std::initializer_list<TagLib::String> texts)
{
    // A frame has one encoding byte for its description and its text together, so a single
    // character outside Latin-1 in either switches both to UTF-16. UTF-8 is no choice here, as
    // ID3v2.3 does not define it.
    return AllLatin1(texts) ? TagLib::String::Latin1 : TagLib::String::UTF16;
}

// The description of a field's TXXX frame: as taggers write it where they
// agree on one, else as the source wrote it (sourceName), else the field's
// name.
TagLib::String UserTextName(const TagLib::String& key, const TagLib::String& sourceName)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id"},
        {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
        {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id"},
        {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
        {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id"},
        {"MUSICBRAINZ_WORKID", "MusicBrainz Work Id"},
        {"MUSICBRAINZ_TRMID", "MusicBrainz TRM Id"},
        {"MUSICBRAINZ_DISCID", "MusicBrainz Disc Id"},
        {"RELEASECOUNTRY", "MusicBrainz Album Release Country"},
        {"RELEASESTATUS", "MusicBrainz Album Status"},
        {"RELEASETYPE", "MusicBrainz Album Type"},
        {"ACOUSTID_ID", "Acoustid Id"},
        {"ACOUSTID_FINGERPRINT", "Acoustid Fingerprint"},
        {"MUSICIP_PUID", "MusicIP PUID"},
    };
    const TagLib::String upper = key.upper();
    for (const auto& [name, description] : kNames)
    {
        // Both spellings of a field are recognised whatever their case: "MUSICBRAINZ_ALBUMID" and
        // "musicbrainz album id" end up as "MusicBrainz Album Id".
        if (upper == name || upper == TagLib::String(description).upper())
            return description;
    }
    return sourceName.isEmpty() ? key : sourceName;
}

bool FitsAsText(const TagLib::String& value)
{
    // The character count is tested first because each character takes at least one byte in UTF-8:
    // a text over the limit by count is refused without being converted. The second test catches
    // the rest: 600,000 two-byte characters pass the first but make 1,200,000 bytes, over the
    // limit of 1,048,576.
    return value.size() <= kMaxCopiedTextBytes && value.data(TagLib::String::UTF8).size() <= kMaxCopiedTextBytes;
}

// The ID3v2.3 tag being made: its frames, each rendered as it is added.
class TagBuilder
{
public:
    // The list is held by reference and must outlive the builder; what it refuses is appended to
    // what the caller has already noted there.
    explicit TagBuilder(std::vector<std::string>& leftOut) : m_leftOut(leftOut) {}

    bool IsEmpty() const { return m_frames.empty(); }
    // Counts the rendered frames with their own headers but not the tag's 10-byte header, which is
    // what the size field of an ID3v2 header means.
    std::uint64_t BodySize() const { return m_bodySize; }
    const std::vector<TagLib::ByteVector>& Frames() const { return m_frames; }

    // Adds the frame when the tag can still hold it; name is what the user
    // reads when it cannot.
    void Add(std::unique_ptr<TagLib::ID3v2::Frame> frame, const std::string& name)
    {
        // AddField passes on what TagLib's factory returns without checking it, so a field TagLib
        // makes no frame for is reported here.
        if (frame == nullptr)
        {
            m_leftOut.push_back(name);
            return;
        }
        ((*frame).*FrameNames::kHeader)()->setVersion(3);
        // The version has to be set before rendering, because 2.3 and 2.4 code the size in a
        // frame's header differently. Only the bytes are kept; the frame object is gone when this
        // method returns.
        TagLib::ByteVector rendered = frame->render();
        // A refused frame leaves the total as it was, so a smaller one added later may still fit.
        // What is added first therefore has the first claim on the room.
        if (m_bodySize + rendered.size() > kMaxTagBodyBytes)
        {
            m_leftOut.push_back(name + " (too large)");
            return;
        }
        // This total must stay the exact sum of the sizes in m_frames: WriteInFront takes from it
        // both the tag's size field and the distance the audio is moved.
        m_bodySize += rendered.size();
        m_frames.push_back(std::move(rendered));
    }

    // The frame id is four bytes, not a C string.
    void AddText(const TagLib::ByteVector& id, const TagLib::String& text)
    {
        auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(id, EncodingFor({text}));
        frame->setText(text);
        Add(std::move(frame), std::string(id.data(), id.size()));
    }

    void AddUserText(const TagLib::String& description, const TagLib::String& text)
    {
        auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(description, TagLib::StringList(text),
                                                                                  EncodingFor({description, text}));
        Add(std::move(frame), description.to8Bit(true));
    }

    // One field by TagLib's name: in its own frame where ID3v2.3 has one,
    // as TXXX:<NAME> where it has not; several values joined with " / ".
    void AddField(const TagLib::String& key, const TagLib::StringList& values, const TagLib::String& sourceName)
    {
        // Values are judged one by one: an empty one is dropped silently, a too large one is named
        // in leftOut, and the others still go into the tag. Nothing is cut short to fit.
        TagLib::StringList kept;
        for (const TagLib::String& value : values)
        {
            if (value.isEmpty())
                continue;
            if (FitsAsText(value))
                kept.append(value);
            else
                m_leftOut.push_back(key.to8Bit(true) + " (too large)");
        }
        if (kept.isEmpty())
            return;
        const std::string name = key.to8Bit(true);
        // This frame is made only to learn which frame id TagLib picks for the key; it is never
        // added itself. The branches below build the final frame, since TagLib may pick an id that
        // 2.3 lacks: MOOD gives TMOO, which ends up as TXXX:MOOD.
        std::unique_ptr<TagLib::ID3v2::Frame> probe(TagLib::ID3v2::Frame::createTextualFrame(key, kept));
        if (probe == nullptr)
        {
            m_leftOut.push_back(name);
            return;
        }
        const TagLib::ByteVector id = probe->frameID();
        if (id.startsWith("W"))
        {
            // Links are one to a frame.
            for (const TagLib::String& value : kept)
            {
                std::unique_ptr<TagLib::ID3v2::Frame> link(
                    TagLib::ID3v2::Frame::createTextualFrame(key, TagLib::StringList(value)));
                // Only a user link (WXXX) has a description and an encoding; for the other link
                // frames, and for null, the cast gives null and Add deals with the frame as it is.
                if (auto* user = dynamic_cast<TagLib::ID3v2::UserUrlLinkFrame*>(link.get()))
                {
                    // A link without a description is TagLib's "URL".
                    if (key == "URL")
                        user->setDescription({});
                    // The description alone decides the encoding, as ID3v2 stores the address
                    // itself in Latin-1 whatever the encoding byte says.
                    user->setTextEncoding(EncodingFor({user->description()}));
                }
                Add(std::move(link), name);
            }
            return;
        }
        const TagLib::String joined = kept.toString(" / ");
        if (id == "UFID")
        {
            // A UFID holds an identifier, and values joined with " / " would be no identifier at
            // all, so the frame is made from a single value.
            Add(std::unique_ptr<TagLib::ID3v2::Frame>(
                    TagLib::ID3v2::Frame::createTextualFrame(key, TagLib::StringList(kept.front()))),
                name);
            return;
        }
        // Links and UFID have returned above, so an id not starting with "T" here is some other
        // kind of frame that this method does not build; its value is kept as user text under the
        // field's name. The order of these branches matters: moved up, this one would swallow the
        // links too.
        if (IsOnlyIn24(id) || !id.startsWith("T"))
        {
            AddUserText(key, joined);
            return;
        }
        if (id == "TXXX")
        {
            AddUserText(UserTextName(key, sourceName), joined);
            return;
        }
        AddText(id, joined);
    }

    // The date: its year in TYER, day and month in TDAT, time of day in TIME.
    void AddDate(const TagLib::String& date)
    {
        // A text shorter than a four-character year writes nothing. This also covers a source
        // without a date, for which FirstValue gives an empty string.
        if (date.size() < 4)
            return;
        AddText("TYER", date.substr(0, 4));
        // The length is tested before the separators are looked at, so no index runs past the end.
        // "2004-07-15T20:30:00" gives TYER "2004", TDAT "1507" (day before month) and TIME "2030";
        // "2004-07" gives the year alone.
        if (date.size() >= 10 && date[4] == '-' && date[7] == '-')
        {
            AddText("TDAT", date.substr(8, 2) + date.substr(5, 2));
            if (date.size() >= 16 && (date[10] == 'T' || date[10] == ' ') && date[13] == ':')
                AddText("TIME", date.substr(11, 2) + date.substr(14, 2));
        }
    }

    void AddNote(const Note& note, bool lyrics)
    {
        if (note.text.isEmpty())
            return;
        // The language field of COMM and USLT is exactly three bytes with no terminator, so
        // another length would shift everything behind it. "XXX" is the ID3 code for an unknown
        // language.
        const TagLib::ByteVector language = note.language.size() == 3 ? note.language : TagLib::ByteVector("XXX");
        const std::string name = lyrics ? "LYRICS" : "COMMENT";
        // One oversized part leaves out the whole note, because a comment without its description
        // could be taken for a different one.
        if (!FitsAsText(note.text) || !FitsAsText(note.description))
        {
            m_leftOut.push_back(name + " (too large)");
            return;
        }
        const TagLib::String::Type encoding = EncodingFor({note.description, note.text});
        if (lyrics)
        {
            auto frame = std::make_unique<TagLib::ID3v2::UnsynchronizedLyricsFrame>(encoding);
            frame->setLanguage(language);
            frame->setDescription(note.description);
            frame->setText(note.text);
            Add(std::move(frame), name);
        }
        else
        {
            auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(encoding);
            frame->setLanguage(language);
            frame->setDescription(note.description);
            frame->setText(note.text);
            Add(std::move(frame), name);
        }
    }

    void AddRating(const Rating& rating)
    {
        auto frame = std::make_unique<TagLib::ID3v2::PopularimeterFrame>();
        frame->setEmail(rating.email);
        frame->setRating(rating.rating);
        frame->setCounter(rating.counter);
        Add(std::move(frame), "RATING");
    }

    void AddPicture(const Picture& picture)
    {
        auto frame = std::make_unique<AttachedPictureFrame>();
        // Only the description is subject to this encoding; the MIME type is Latin-1 in any case
        // and the picture is raw bytes.
        frame->setTextEncoding(EncodingFor({picture.description}));
        frame->setType(static_cast<AttachedPictureFrame::Type>(picture.type));
        frame->setMimeType(picture.mimeType);
        frame->setDescription(picture.description);
        frame->setPicture(picture.data);
        Add(std::move(frame), PictureName(picture.type));
    }

private:
    std::vector<std::string>& m_leftOut;
    // In the order they were added, which is also their order in the file.
    std::vector<TagLib::ByteVector> m_frames;
    std::uint64_t m_bodySize = 0;
};

// ID3 tells comments (and lyrics) of one language apart by description, and
// players show one per description: several without one, as Vorbis comments
// are, become "Comment", "Comment 2" ... after the first.
void MakeDistinct(std::vector<Note>& notes, const char* name)
{
    // Only earlier notes are compared, and those already have their final description, so one pass
    // is enough. Three comments without a description in one language come out as "", "Comment 2"
    // and "Comment 3": the third tries "Comment 2" first and finds it taken.
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        const auto taken = [&](const TagLib::String& description) {
            return std::any_of(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(i), [&](const Note& other) {
                return other.language == notes[i].language && other.description == description;
            });
        };
        if (!taken(notes[i].description))
            continue;
        // Copied before the loop overwrites the description, so that the numbers replace one
        // another instead of piling up as "Comment 2 3".
        const TagLib::String base = notes[i].description.isEmpty() ? TagLib::String(name) : notes[i].description;
        for (int n = 2; taken(notes[i].description); ++n)
            notes[i].description = base + " " + TagLib::String::number(n);
    }
}

void BuildTag(SourceTags& tags, TagBuilder& tag, std::vector<std::string>& leftOut)
{
    // Text goes in before notes, ratings and pictures. As the builder refuses whatever no longer
    // fits, a tag that runs full loses pictures first rather than its title. The steps below
    // rename and sort the contents of tags in place.
    for (const auto& [key, values] : tags.text)
    {
        if (IsNeverCarried(key) || IsWrittenApart(key))
            continue;
        const auto sourceName = tags.userTextNames.find(key);
        tag.AddField(key, values, sourceName == tags.userTextNames.end() ? TagLib::String() : sourceName->second);
    }
    if (const TagLib::String track = NumberOfTotal(tags.text, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
        !track.isEmpty())
        tag.AddText("TRCK", track);
    if (const TagLib::String disc = NumberOfTotal(tags.text, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});
        !disc.isEmpty())
        tag.AddText("TPOS", disc);
    tag.AddDate(FirstValue(tags.text, "DATE"));
    if (const TagLib::String original = FirstValue(tags.text, "ORIGINALDATE"); original.size() >= 4)
        tag.AddText("TORY", original.substr(0, 4));
    // Must come before the notes are added, since AddNote renders a frame at once and later
    // renaming would not reach it.
    MakeDistinct(tags.comments, "Comment");
    MakeDistinct(tags.lyrics, "Lyrics");
    for (const Note& comment : tags.comments)
        tag.AddNote(comment, false);
    for (const Note& lyrics : tags.lyrics)
        tag.AddNote(lyrics, true);
    for (const Rating& rating : tags.ratings)
        tag.AddRating(rating);

    // Players that show one picture show the first: the front cover, then the
    // others by type, as many as fit.
    std::stable_sort(tags.pictures.begin(), tags.pictures.end(), [](const Picture& a, const Picture& b) {
        // Minus one puts the front cover before type 0, the lowest of the ID3 picture types. The
        // sort is stable, so pictures of one type keep the source's order.
        const auto rank = [](int type) { return type == AttachedPictureFrame::FrontCover ? -1 : type; };
        return rank(a.type) < rank(b.type);
    });
    std::size_t picturesBytes = 0;
    for (const Picture& picture : tags.pictures)
    {
        // Skipping instead of stopping lets a smaller picture further on still be taken: after 16
        // and 10 MiB, one of 8 MiB would make 34 and is left out, while a following one of 4 MiB
        // makes 30 and fits under 32.
        if (picturesBytes + picture.data.size() > kMaxCopiedPicturesBytes)
        {
            leftOut.push_back(PictureName(picture.type) + " (too large)");
            continue;
        }
        picturesBytes += picture.data.size();
        tag.AddPicture(picture);
    }
}

void AddOwnFrames(TagBuilder& tag, const std::vector<OwnFrame>& ownFrames)
{
    for (const OwnFrame& own : ownFrames)
    {
        auto frame = std::make_unique<TagLib::ID3v2::PrivateFrame>();
        // A PRIV frame has no encoding byte; its owner is Latin-1 by definition.
        frame->setOwner(TagLib::String(own.owner, TagLib::String::Latin1));
        frame->setData(TagLib::ByteVector(reinterpret_cast<const char*>(own.data.data()),
                                          static_cast<unsigned>(own.data.size())));
        tag.Add(std::move(frame), "PRIV " + own.owner);
    }
}

// ---- Writing the tag in front of the audio, every step checked.

failure::Reason ReasonFor(int error)
{
    // Callers are told of a full disk, which the user can do something about; every other error
    // becomes the one general reason.
    return failure::ReasonForErrno(error, failure::Target::OutputFile) == failure::Reason::DiskFull
               ? failure::Reason::DiskFull
               : failure::Reason::CannotWriteTags;
}

// FNV-1a, 64 bits: enough to tell bytes written from bytes meant.
struct Hash
{
    // Each Add continues from the value so far, so the result does not depend on how the bytes are
    // divided. That is what lets WriteInFront compare a tag hashed frame by frame with the same
    // tag read back in blocks.
    std::uint64_t value = 14695981039346656037ull;
    void Add(const char* data, std::size_t size)
    {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would alter the upper
        // bits of the hash where char is signed.
        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
};

// False, with errno, when a read fails or the file ends before size bytes.
bool HashRange(int fd, off_t at, std::uint64_t size, std::vector<char>& buffer, Hash& hash)
{
    while (size > 0)
    {
        // The buffer must not be empty, or the loop would never advance. A size of zero reads
        // nothing and leaves the hash as it was.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        if (!fileio::ReadAllAt(fd, buffer.data(), n, at))
            return false;
        hash.Add(buffer.data(), n);
        at += static_cast<off_t>(n);
        size -= n;
    }
    return true;
}

TagLib::ByteVector TagHeader(std::uint64_t bodySize)
{
    // The length is given because the literal contains zero bytes. After "ID3" come major version
    // 3, revision 0 and no flags.
    TagLib::ByteVector header("ID3\x03\x00\x00", 6);
    // The size is stored as four bytes of seven bits each, the top bit clear, so the body must
    // stay below 2^28 bytes. A body of 300 bytes gives 0, 0, 2, 44, as 2 * 128 + 44 = 300.
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(static_cast<char>((bodySize >> shift) & 0x7f));
    return header;
}

// Moves the audio up by the tag's size and writes the tag before it, then
// reads the file back.
std::optional<failure::Reason> WriteInFront(const std::filesystem::path& mp3, const TagBuilder& tag)
{
    fileio::Descriptor fd(::open(mp3.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0)
        return ReasonFor(errno);
    struct stat status = {};
    if (::fstat(fd.Get(), &status) != 0)
        return ReasonFor(errno);
    const auto audioSize = static_cast<std::uint64_t>(status.st_size);
    const TagLib::ByteVector header = TagHeader(tag.BodySize());
    const std::uint64_t tagSize = header.size() + tag.BodySize();

    std::vector<char> buffer(kMiB);
    Hash audio;
    // Taken before anything moves: this is the only record of the original audio to hold against
    // the file afterwards.
    if (!HashRange(fd.Get(), 0, audioSize, buffer, audio))
        return ReasonFor(errno);
    // Computed from the frames in memory, not from the file, so that a write gone wrong cannot
    // agree with itself.
    Hash meant;
    meant.Add(header.data(), header.size());
    for (const TagLib::ByteVector& frame : tag.Frames())
        meant.Add(frame.data(), frame.size());

    // The room for the tag is taken first where the file system can; a full
    // disk then shows before anything has moved.
    if (::fallocate(fd.Get(), 0, static_cast<off_t>(audioSize), static_cast<off_t>(tagSize)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return ReasonFor(errno);

    // The audio is moved from its end backwards, because the target lies higher in the file and a
    // forward copy would overwrite audio not yet read. With 2.5 MiB the blocks start at 1.5, 0.5
    // and 0 MiB, the last being half a block. Each block is in the buffer before it is written, so
    // source and target may overlap.
    for (std::uint64_t end = audioSize; end > 0;)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, buffer.size()));
        const auto at = static_cast<off_t>(end - n);
        if (!fileio::ReadAllAt(fd.Get(), buffer.data(), n, at) ||
            !fileio::WriteAllAt(fd.Get(), buffer.data(), n, at + static_cast<off_t>(tagSize)))
            return ReasonFor(errno);
        end -= n;
    }
    // The start of the file may be overwritten only now that the audio there has been moved up.
    if (!fileio::WriteAllAt(fd.Get(), header.data(), header.size(), 0))
        return ReasonFor(errno);
    auto at = static_cast<off_t>(header.size());
    for (const TagLib::ByteVector& frame : tag.Frames())
    {
        if (!fileio::WriteAllAt(fd.Get(), frame.data(), frame.size(), at))
            return ReasonFor(errno);
        // Frames follow one another without padding, so after the last one this equals tagSize,
        // where the moved audio begins.
        at += frame.size();
    }
    // Some write errors show only when the data is flushed; syncing here brings them out before
    // success is reported.
    if (::fsync(fd.Get()) != 0)
        return ReasonFor(errno);

    // Read back: the size, the tag and the audio behind it as meant.
    if (::fstat(fd.Get(), &status) != 0)
        return ReasonFor(errno);
    // The hashes below cover just the expected ranges, so bytes too many at the end would go
    // unnoticed without this test.
    if (static_cast<std::uint64_t>(status.st_size) != tagSize + audioSize)
        return failure::Reason::CannotWriteTags;
    Hash tagBack, audioBack;
    if (!HashRange(fd.Get(), 0, tagSize, buffer, tagBack) ||
        !HashRange(fd.Get(), static_cast<off_t>(tagSize), audioSize, buffer, audioBack))
        return ReasonFor(errno);
    if (tagBack.value != meant.value || audioBack.value != audio.value)
        return failure::Reason::CannotWriteTags;
    return std::nullopt;
}
}

TagCopyResult CopyTags(const std::filesystem::path& source, const std::filesystem::path& mp3,
                       const std::vector<OwnFrame>& ownFrames)
{
    TagCopyResult result;
    SourceTags tags;
    try
    {
        // Any exception here, even running out of memory, counts as unreadable tags, so the
        // program's own frames are still written. In the second block the same exceptions make the
        // call fail.
        tags = ReadSourceTags(source, result.leftOut);
    }
    catch (...)
    {
        // A tag that makes the reader fail is left behind; the sound is what
        // the user converts.
        tags = {};
        result.leftOut.push_back("tags (unreadable)");
    }

    try
    {
        TagBuilder tag(result.leftOut);
        // Added before the source's fields, so that they stand first in the tag and cannot be
        // crowded out by them.
        AddOwnFrames(tag, ownFrames);
        if (!tags.IsEmpty())
            BuildTag(tags, tag, result.leftOut);
        // The builder holds its own rendered bytes by now, so the source's pictures and texts need
        // not stay in memory while the file is rewritten.
        tags = {};
        // With no frame at all the MP3 is left untouched and failure stays unset.
        if (!tag.IsEmpty())
            result.failure = WriteInFront(mp3, tag);
    }
    catch (const std::bad_alloc&)
    {
        result.failure = failure::Reason::OutOfMemory;
    }
    catch (...)
    {
        result.failure = failure::Reason::CannotWriteTags;
    }
    return result;
}

std::optional<failure::Reason> WriteOwnFrames(const std::filesystem::path& mp3, const std::vector<OwnFrame>& ownFrames)
{
    try
    {
        std::vector<std::string> leftOut;
        TagBuilder tag(leftOut);
        AddOwnFrames(tag, ownFrames);
        // Own frames may not be missing, so here an entry in leftOut is a failure, unlike in
        // CopyTags. It is tested before the file is opened for writing.
        if (!leftOut.empty())
            return failure::Reason::CannotWriteTags;
        return tag.IsEmpty() ? std::nullopt : WriteInFront(mp3, tag);
    }
    catch (const std::bad_alloc&)
    {
        return failure::Reason::OutOfMemory;
    }
    catch (...)
    {
        return failure::Reason::CannotWriteTags;
    }
}

std::optional<failure::Reason> CopyWithOwnFrames(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const std::vector<OwnFrame>& ownFrames)
{
    try
    {
        {
            // Both descriptors live in this inner block, so they are closed before TagLib opens
            // the copy by its path. O_NOFOLLOW makes the open fail if the last part of the path is
            // a symbolic link.
            fileio::Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // Without O_CREAT the file has to exist already; its old content is discarded.
            fileio::Descriptor out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
            if (in.Get() < 0 || out.Get() < 0)
                return ReasonFor(errno);
            std::vector<char> buffer(kMiB);
            for (;;)
            {
                const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
                // A read interrupted by a signal has delivered nothing and is simply repeated. A
                // short read is no error either: only the bytes got are written, and zero means
                // the end.
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return ReasonFor(errno);
                if (got == 0)
                    break;
                if (!fileio::WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(got)))
                    return ReasonFor(errno);
            }
        }
        // The second argument tells TagLib not to read the audio properties, which are not needed
        // to change the tag.
        TagLib::MPEG::File file(to.c_str(), false);
        if (!file.isValid())
            return failure::Reason::CannotWriteTags;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        for (const OwnFrame& own : ownFrames)
        {
            const TagLib::String owner(own.owner, TagLib::String::Latin1);
            // A copy of the list, because removeFrame changes the tag's own list while this loop
            // is running.
            const TagLib::ID3v2::FrameList privates = tag->frameList("PRIV");
            for (TagLib::ID3v2::Frame* frame : privates)
                if (auto* priv = dynamic_cast<TagLib::ID3v2::PrivateFrame*>(frame); priv && priv->owner() == owner)
                    tag->removeFrame(priv);
            // The tag takes ownership in addFrame and deletes the frame later. Since frames of the
            // same owner are removed first, two entries of ownFrames with one owner leave only the
            // later one.
            auto* frame = new TagLib::ID3v2::PrivateFrame();
            frame->setOwner(owner);
            frame->setData(TagLib::ByteVector(reinterpret_cast<const char*>(own.data.data()),
                                              static_cast<unsigned>(own.data.size())));
            tag->addFrame(frame);
        }
        // Writes the ID3v2 tag alone, as version 2.3, and strips no other kind of tag the copied
        // file may have.
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
            return failure::Reason::CannotWriteTags;
        return std::nullopt;
    }
    catch (const std::bad_alloc&)
    {
        return failure::Reason::OutOfMemory;
    }
    catch (...)
    {
        return failure::Reason::CannotWriteTags;
    }
}
