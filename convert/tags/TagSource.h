#pragma once

// What the tag copy reads of a source: its tags, merged from every block
// and bounded, before they are written into the MP3 (TagCopy.cpp). Shared by
// the reader (TagSource.cpp) and the writer only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/tpropertymap.h>

#include "convert/tags/TagCopy.h"

namespace tagcopy
{
using TagLib::ID3v2::AttachedPictureFrame;
constexpr std::size_t kMiB = 1024 * 1024;

// ID3v2's size field: 28 bits.
constexpr std::uint64_t kMaxTagBodyBytes = (std::uint64_t{1} << 28) - 1;

struct Picture
{
    int type = AttachedPictureFrame::Other;
    TagLib::String mimeType;
    TagLib::String description;
    TagLib::ByteVector data;
};

// A comment or lyrics: its language ("XXX" when unknown) and description.
struct Note
{
    TagLib::ByteVector language;
    TagLib::String description;
    TagLib::String text;
};

struct Rating
{
    TagLib::String email;
    int rating = 0;
    unsigned counter = 0;
};

struct SourceTags
{
    TagLib::PropertyMap text; // every named field but comments and lyrics
    std::vector<Note> comments;
    std::vector<Note> lyrics;
    std::vector<Rating> ratings;
    std::vector<Picture> pictures;
    // An ID3v2 source's own TXXX descriptions, by the name TagLib gives the
    // field ("CATALOG NUMBER" for "Catalog Number").
    std::map<TagLib::String, TagLib::String> userTextNames;

    bool IsEmpty() const
    {
        return text.isEmpty() && comments.empty() && lyrics.empty() && ratings.empty() && pictures.empty();
    }
};

// "picture (front cover)" and the like, for what was left out.
std::string PictureName(int type);

// What TagLib keeps protected in its frame class: its names of frames and
// fields, and a frame's header, whose version decides how it is rendered.
struct FrameNames : TagLib::ID3v2::Frame
{
    using TagLib::ID3v2::Frame::frameIDToKey;
    static constexpr auto kHeader = &FrameNames::header;
};

// What of the source's tags is to be copied; empty when it has none or they
// cannot be read.
SourceTags ReadSourceTags(const std::filesystem::path& source, std::vector<std::string>& leftOut);
}
