#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/failure/Failure.h"

// Carries a source's tags over into the MP3 made from it: title, artist,
// album, album artist, track number and total, disc number and total, year,
// genre, composer, comment, lyrics, and its pictures (the front cover and
// the others, each with its picture type). They are read with TagLib from
// whatever the source is (WMA/ASF with its WM/ names, MP3 with ID3v1,
// ID3v2.2 to 2.4 or APE, FLAC, Ogg, MP4 ...), judged by content, and written
// as one ID3v2.3 tag at the start of the MP3, text in ISO-8859-1 where it
// fits and UTF-16 where it does not. The MP3's frames, its first (Info)
// frame included, are left as they are: players find the Info frame right
// after the tag.
//
// A source whose tags cannot be read (damaged, hostile, none at all) gives
// nothing to copy: the MP3 stays as it is and the call succeeds. A picture
// larger than kMaxCopiedPictureBytes is left out. The source is only read.
//
// Returns a reason only when the MP3 could not be written; it may then be
// damaged, and is not to be kept.
//
// Threads: any thread (the encode worker); calls share nothing.
std::optional<failure::Reason> CopyTags(const std::filesystem::path& source, const std::filesystem::path& mp3);

inline constexpr std::size_t kMaxCopiedPictureBytes = 16u * 1024u * 1024u;
