#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure/Failure.h"

// Carries a source's tags over into the MP3 made from it, as one ID3v2.3 tag
// at the start of the MP3, in the form players read: every field TagLib names
// (title, artists, album, numbers, dates, sort names, MusicBrainz ids,
// ReplayGain, BPM, ISRC, label, credits, URLs ... and any other named field
// as TXXX:<NAME>), each comment as its own COMM frame and lyrics as USLT with
// their language and description, ratings (POPM), and the pictures, front
// cover first. Several values of one field are joined with " / " in one
// frame, in the source's order. Text is ISO-8859-1 where it fits and UTF-16
// where it does not.
//
// Sources are read with TagLib, whatever they are (WMA/ASF, MP3 with ID3v2,
// APE and ID3v1 merged field by field in that order of precedence, FLAC, Ogg,
// MP4, WAV and AIFF with an ID3 chunk ...), judged by content, and only
// read. What describes the source's own encoding is never carried: the
// encoder and its settings, the length, another encoder's gapless and
// normalisation data, private frames.
//
// Bounds, whatever the source's tag says: a picture of at most
// kMaxCopiedPictureBytes, all pictures together at most
// kMaxCopiedPicturesBytes, one text value at most kMaxCopiedTextBytes, the
// tag within ID3v2's size field; compressed frames are inflated only up to
// what could be kept. What does not fit is left out and named in leftOut, as
// is what has no ID3v2.3 form or cannot be read; the copy still succeeds.
//
// The MP3 is the encoder's finished output without a tag; its frames, the
// Info frame first, end up unchanged right after the tag. The tag and the
// moved frames are written here, every write checked, and the file is read
// back: its size must be the tag's plus the audio's, the tag and the audio
// behind it the bytes meant. Otherwise `failure` says why (DiskFull, or
// CannotWriteTags); the MP3 may then be damaged and is not to be kept.
//
// The program's own frames (OwnFrame) come first in the tag and are always
// written, also when the source has no tags or they cannot be read.
//
// Threads: any thread (the encode worker); calls share nothing.
struct TagCopyResult
{
    std::optional<failure::Reason> failure;
    // What could not be carried, one short name each ("picture (back
    // cover)", "TITLE"), for the user; empty when everything was.
    std::vector<std::string> leftOut;
};

// A frame of the program's own, written first into the tag whatever is
// copied: a PRIV frame with its owner and data.
struct OwnFrame
{
    std::string owner;
    std::vector<std::uint8_t> data;
};

TagCopyResult CopyTags(const std::filesystem::path& source, const std::filesystem::path& mp3,
                       const std::vector<OwnFrame>& ownFrames = {});

// The tag of an output whose source's tags are not copied: the program's own
// frames alone, written and read back as CopyTags writes its tag. Nothing
// when it was; DiskFull or CannotWriteTags when not.
std::optional<failure::Reason> WriteOwnFrames(const std::filesystem::path& mp3, const std::vector<OwnFrame>& ownFrames);

inline constexpr std::size_t kMaxCopiedPictureBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxCopiedPicturesBytes = 32u * 1024u * 1024u;
inline constexpr std::size_t kMaxCopiedTextBytes = 1024u * 1024u;

// A copy of the MP3 at `from`, written into the existing file `to`, whose
// ID3v2 tag (made if there is none) keeps every frame of `from`'s and gets
// the program's own frames, in place of any of theirs of the same owner. The
// audio is copied unchanged. For an earlier version's output that is to carry
// the record of its making. DiskFull or CannotWriteTags when it cannot be
// made; `to` is then not to be kept.
std::optional<failure::Reason> CopyWithOwnFrames(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const std::vector<OwnFrame>& ownFrames);
