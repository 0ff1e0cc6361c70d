#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class OutputSettings;

// The record of an output's making. Every MP3 the program writes carries one
// in its ID3v2 tag, as a PRIV frame owned by kSourceRecordOwner (players
// ignore it; taggers keep it), also when no tags are copied. It names the
// source without naming it: a hash of its resolved path, never the path,
// since outputs travel to devices and to other people.
//
// Whether an MP3 found at an output's name is the up-to-date output of a
// source, stale, or not ours at all is decided from this record, never from
// the file's name or date.
inline constexpr char kSourceRecordOwner[] = "org.kestrune.source";

using Sha256 = std::array<std::uint8_t, 32>;

// What shapes the audio of an output, beside the source itself. A run whose
// settings differ from the record's makes the output stale.
struct AudioSettings
{
    enum Mode : std::uint8_t
    {
        kConstantBitrate = 0,
    };
    std::uint32_t bitrateKbps = 0;
    std::uint8_t mode = kConstantBitrate;
    // Held for what later settings add: the VBR quality and the ReplayGain
    // mode, absent while the program has no such setting.
    std::optional<std::uint8_t> vbrQuality;
    std::optional<std::uint8_t> replayGainMode;
    bool operator==(const AudioSettings&) const = default;
};

// The audio settings a run with these output settings writes.
AudioSettings AudioSettingsOf(const OutputSettings& settings);

struct SourceRecord
{
    static constexpr std::uint8_t kFormatVersion = 1;

    Sha256 pathHash{};            // of the source's resolved path
    std::uint64_t sourceSize = 0; // bytes
    std::int64_t sourceMtimeNs = 0;
    Sha256 audioHash{}; // of the source's compressed audio packets
    AudioSettings settings;
    std::uint8_t channels = 0;    // of the output
    std::uint64_t audioBytes = 0; // the MPEG frames' bytes, Info frame included
    bool operator==(const SourceRecord&) const = default;
};

// The PRIV frame's data: the format version, then each field as a one-byte
// id, a one-byte length and its value (integers big-endian), so that later
// fields can be added. Decode gives nothing for another format version, a
// field cut short or a field that is needed and missing; fields it does not
// know are passed over.
std::vector<std::uint8_t> EncodeSourceRecord(const SourceRecord& record);
std::optional<SourceRecord> DecodeSourceRecord(const std::uint8_t* data, std::size_t size);

// What the skip decision reads of a file at an output's name, without
// decoding it: the record, and whether the audio is all there.
struct Mp3OnDisk
{
    std::optional<SourceRecord> record; // ours, when it holds a readable one
    std::uint64_t audioBytes = 0;       // between the ID3v2 tag and an ID3v1 tag
    // The stream size its Info (or Xing) frame gives, when it has one.
    std::optional<std::uint64_t> infoBytes;
    // Of the first MPEG frame after the tag (the Info frame's own header
    // holds the bitrate of a constant-bitrate file).
    std::uint32_t firstFrameKbps = 0;
};

// Reads a regular file that starts with an ID3v2 tag or an MPEG frame; a
// link is not followed. Nothing for anything else (a link, an empty file, a
// folder, text, a file that cannot be read). Reads the tag's frame headers
// and the first frame only.
std::optional<Mp3OnDisk> ReadMp3OnDisk(const std::filesystem::path& mp3);

// Whether the file is an output of ours: named .mp3 (in any case), holding
// a readable record. What folder scans leave out.
bool IsOwnOutput(const std::filesystem::path& path);

// Whether the audio of an output is whole: the bytes behind its tag are the
// record's count, and its Info frame says the same.
bool AudioIsWhole(const Mp3OnDisk& file);

// What a run knows of the source it converts, for judging what lies at the
// output's name.
struct SourceIdentity
{
    Sha256 pathHash{};
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    AudioSettings settings;
};

// What a file at an output's name is to a source.
enum class ExistingOutput
{
    NotOurs,       // no record or another source's; not an MP3, a link, empty, nothing
    UpToDate,      // its record names the source as it is now and these settings; the audio is whole
    Stale,         // its record names the source, but the source, the settings or the audio differ
    EarlierVersion // no record, but an MP3 at the constant bitrate asked for, not older than the
                   // source: an earlier version's output, if it decodes to the source's length
};

// Judges the file at `path`. EarlierVersion only where mayAdopt (the
// unnumbered name); NotOurs there otherwise. Reads the tag's frame headers
// and the first frame; never decodes.
ExistingOutput JudgeExistingOutput(const std::filesystem::path& path, const SourceIdentity& source, bool mayAdopt);
