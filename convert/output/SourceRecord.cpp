/*
 * Packs the facts of how an MP3 was made into a small byte record, finds that record again inside
 * a file's ID3v2 tag, and judges from it whether the file can stay as it is. JudgeExistingOutput
 * and IsOwnOutput both go through ReadMp3OnDisk, which walks the tag with FindRecord, hands a
 * matching frame to DecodeSourceRecord, and then measures the audio bytes and reads the first MPEG
 * frame. EncodeSourceRecord and DecodeSourceRecord must agree on ids and lengths, since each
 * number is accepted at one width only.
 */
#include "convert/output/SourceRecord.h"

#include "platform/fileio/FileIo.h"
#include "platform/lame_enc/MpegFrame.h"
#include "settings/OutputSettings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace
{
// The record's fields, by their one-byte id.
enum Field : std::uint8_t
{
    // These numbers are stored in files, so an id must keep its meaning. DecodeSourceRecord also
    // uses each as a bit position in an unsigned mask, so ids must stay below 32.
    kPathHash = 1,
    kSourceSize = 2,
    kSourceMtime = 3,
    kAudioHash = 4,
    kBitrate = 5,
    kMode = 6,
    kChannels = 7,
    kAudioBytes = 8,
    kVbrQuality = 9,
    kReplayGainMode = 10,
};

// The length goes into one byte, so size must not exceed 255; the largest value passed here is a
// 32-byte hash.
void PutField(std::vector<std::uint8_t>& out, Field id, const std::uint8_t* value, std::size_t size)
{
    out.push_back(id);
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), value, value + size);
}

// Writes the lowest `bytes` bytes, highest first; bytes must be 1 to 8. For 320 in 4 bytes the
// shifts are 24, 16, 8 and 0, giving 00 00 01 40.
void PutNumber(std::vector<std::uint8_t>& out, Field id, std::uint64_t value, std::size_t bytes)
{
    std::uint8_t big[8];
    for (std::size_t i = 0; i < bytes; ++i)
        big[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    PutField(out, id, big, bytes);
}

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint32_t SyncSafe(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>((p[0] & 0x7f) << 21 | (p[1] & 0x7f) << 14 | (p[2] & 0x7f) << 7 | (p[3] & 0x7f));
}

bool ReadAt(int fd, void* data, std::size_t size, off_t at)
{
    return fileio::ReadAllAt(fd, data, size, at);
}

// A PRIV frame's data is far smaller; a larger one is another program's.
constexpr std::uint32_t kMaxPrivBytes = 4096;

// The record in the ID3v2.3 or 2.4 tag whose body runs from `at` to `end`.
std::optional<SourceRecord> FindRecord(int fd, int major, off_t at, off_t end)
{
    while (at + 10 <= end)
    {
        std::uint8_t header[10];
        if (!ReadAt(fd, header, sizeof header, at))
            return std::nullopt;
        if (header[0] == 0) // padding
            return std::nullopt;
        // Version 2.4 stores frame sizes sync-safe, 2.3 as plain big-endian: 00 00 01 00 is 128 in
        // one and 256 in the other. The wrong reading would put the next step of the walk in the
        // middle of a frame.
        const std::uint32_t size =
            major == 4 ? SyncSafe(header + 4) : static_cast<std::uint32_t>(BigEndian(header + 4, 4));
        const std::uint8_t format = header[9];
        // Compressed, encrypted or unsynchronised frames are not ours.
        const bool plain = major == 4 ? (format & 0x0e) == 0 : (format & 0xc0) == 0;
        // The size is bounded before the buffer is allocated, and the frame must end inside the
        // tag.
        if (std::memcmp(header, "PRIV", 4) == 0 && plain && size <= kMaxPrivBytes && at + 10 + size <= end)
        {
            std::vector<std::uint8_t> data(size);
            if (!ReadAt(fd, data.data(), size, at + 10))
                return std::nullopt;
            // The flagged extras stand before the owner string. A 2.4 frame with both has one
            // group byte and four length bytes, so skip becomes 5.
            std::size_t skip = 0;
            if (format & (major == 4 ? 0x40 : 0x20)) // grouping identity
                ++skip;
            if (major == 4 && (format & 0x01)) // data length indicator
                skip += 4;
            // sizeof counts the closing NUL, so the comparison covers it too and an owner that
            // merely begins with ours does not match.
            const std::size_t ownerSize = sizeof kSourceRecordOwner;
            // The length test comes first: it keeps memcmp inside the buffer and the subtraction
            // below from wrapping. The first frame with our owner settles the result, even when it
            // does not decode.
            if (data.size() >= skip + ownerSize && std::memcmp(data.data() + skip, kSourceRecordOwner, ownerSize) == 0)
                return DecodeSourceRecord(data.data() + skip + ownerSize, data.size() - skip - ownerSize);
        }
        at += 10 + static_cast<off_t>(size);
    }
    return std::nullopt;
}

// Takes the bitrate index from the top four bits of the third byte. For ff fb 90 the version bits
// are 3 (MPEG-1) and the index is 9, so 128. Index 15 has no column, so the caller must check the
// header beforehand.
std::uint32_t FrameKbps(const std::uint8_t* p)
{
    static constexpr std::uint32_t kbps[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    const bool mpeg1 = ((p[1] >> 3) & 3) == 3;
    return kbps[mpeg1 ? 0 : 1][p[2] >> 4];
}

// The first frame's bitrate and its Info (or Xing) frame's stream size.
void ReadFirstFrame(int fd, off_t at, Mp3OnDisk& file)
{
    // Room for the frame header, the longest side information, and 16 bytes of Info frame: name,
    // flags, frame count and stream size. On failure the bitrate stays 0 and infoBytes absent.
    std::uint8_t frame[4 + 32 + 16] = {};
    if (!ReadAt(fd, frame, sizeof frame, at) || MpegFrameLength(frame) == 0)
        return;
    file.firstFrameKbps = FrameKbps(frame);
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    // The Info name follows the side information, whose length depends on version and channels:
    // offset 36 for MPEG-1 stereo, 21 for MPEG-1 mono.
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::uint8_t* xing = frame + 4 + sideInfo;
    if (std::memcmp(xing, "Info", 4) != 0 && std::memcmp(xing, "Xing", 4) != 0)
        return;
    const auto flags = static_cast<std::uint32_t>(BigEndian(xing + 4, 4));
    const std::uint8_t* field = xing + 8;
    // Fields are present only when flagged, so the size lies 12 bytes after the name's start with
    // flags 3, but 8 with flags 2.
    if (flags & 1) // frame count
        field += 4;
    if (flags & 2)
        file.infoBytes = BigEndian(field, 4);
}
}

// Mode and the optional settings keep their defaults. Settings are compared as a whole, so a
// record that has a VBR quality never equals these.
AudioSettings AudioSettingsOf(const OutputSettings& settings)
{
    AudioSettings audio;
    audio.bitrateKbps = static_cast<std::uint32_t>(settings.m_nBps);
    return audio;
}

std::vector<std::uint8_t> EncodeSourceRecord(const SourceRecord& record)
{
    // Braces make one element holding the version; parentheses would take it as a count of zero
    // bytes.
    std::vector<std::uint8_t> out{SourceRecord::kFormatVersion};
    PutField(out, kPathHash, record.pathHash.data(), record.pathHash.size());
    PutNumber(out, kSourceSize, record.sourceSize, 8);
    // The cast keeps the bit pattern and decoding casts back, so a time before 1970 survives.
    PutNumber(out, kSourceMtime, static_cast<std::uint64_t>(record.sourceMtimeNs), 8);
    PutField(out, kAudioHash, record.audioHash.data(), record.audioHash.size());
    PutNumber(out, kBitrate, record.settings.bitrateKbps, 4);
    PutNumber(out, kMode, record.settings.mode, 1);
    PutNumber(out, kChannels, record.channels, 1);
    PutNumber(out, kAudioBytes, record.audioBytes, 8);
    // An absent setting is left out rather than written as 0, so decoding can tell the two apart.
    if (record.settings.vbrQuality)
        PutNumber(out, kVbrQuality, *record.settings.vbrQuality, 1);
    if (record.settings.replayGainMode)
        PutNumber(out, kReplayGainMode, *record.settings.replayGainMode, 1);
    return out;
}

std::optional<SourceRecord> DecodeSourceRecord(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || data[0] != SourceRecord::kFormatVersion)
        return std::nullopt;
    SourceRecord record;
    unsigned seen = 0;
    for (std::size_t at = 1; at < size;)
    {
        // The first test makes sure the length byte exists before the second reads it. With size
        // 10, at 5 and length 4, the field would end at 11 and the record is refused.
        if (at + 2 > size || at + 2 + data[at + 1] > size)
            return std::nullopt;
        const std::uint8_t id = data[at];
        const std::size_t length = data[at + 1];
        const std::uint8_t* value = data + at + 2;
        // Advanced before the switch, so that the `continue` for an unknown id moves on to the
        // next field instead of looping on the same one.
        at += 2 + length;
        const auto number = [&](std::size_t bytes, auto& into) {
            if (length != bytes)
                return false;
            into = static_cast<std::remove_reference_t<decltype(into)>>(BigEndian(value, bytes));
            return true;
        };
        bool ok = true;
        switch (id)
        {
        case kPathHash:
        case kAudioHash:
        {
            Sha256& hash = id == kPathHash ? record.pathHash : record.audioHash;
            ok = length == hash.size();
            if (ok)
                std::memcpy(hash.data(), value, hash.size());
            break;
        }
        case kSourceSize:
            ok = number(8, record.sourceSize);
            break;
        case kSourceMtime:
            ok = number(8, record.sourceMtimeNs);
            break;
        case kBitrate:
            ok = number(4, record.settings.bitrateKbps);
            break;
        case kMode:
            ok = number(1, record.settings.mode);
            break;
        case kChannels:
            ok = number(1, record.channels);
            break;
        case kAudioBytes:
            ok = number(8, record.audioBytes);
            break;
        case kVbrQuality:
            // The value is created before its length is checked; a wrong length drops the whole
            // record, so the empty value never gets out.
            ok = number(1, record.settings.vbrQuality.emplace());
            break;
        case kReplayGainMode:
            ok = number(1, record.settings.replayGainMode.emplace());
            break;
        default: // a later format's field
            continue;
        }
        if (!ok)
            return std::nullopt;
        // A repeated field is not refused: the later value replaces the earlier one.
        seen |= 1u << id;
    }
    constexpr unsigned kNeeded = 1u << kPathHash | 1u << kSourceSize | 1u << kSourceMtime | 1u << kAudioHash |
                                 1u << kBitrate | 1u << kMode | 1u << kChannels | 1u << kAudioBytes;
    if ((seen & kNeeded) != kNeeded)
        return std::nullopt;
    return record;
}

std::optional<Mp3OnDisk> ReadMp3OnDisk(const std::filesystem::path& mp3)
{
    // Only a regular file is opened: opening a device or a pipe may do
    // something.
    struct stat entry
    {
    };
    if (::lstat(mp3.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return std::nullopt;
    // The name may have changed since lstat, so a link is refused again here, O_NONBLOCK keeps a
    // pipe from stalling the open, and fstat checks what was really opened.
    fileio::Descriptor fd(::open(mp3.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return std::nullopt;
    const off_t fileSize = info.st_size;

    // Zeroed because a file shorter than 10 bytes fills only part of it, and the frame sync test
    // below still looks at the first two bytes.
    std::uint8_t head[10] = {};
    if (!ReadAt(fd.Get(), head, std::min<off_t>(fileSize, sizeof head), 0))
        return std::nullopt;
    Mp3OnDisk file;
    off_t audioStart = 0;
    if (fileSize >= 10 && std::memcmp(head, "ID3", 3) == 0)
    {
        const int major = head[3];
        const std::uint8_t flags = head[5];
        const off_t body = SyncSafe(head + 6);
        // The tag's size leaves out its 10-byte header and the 10-byte footer 2.4 may add. A size
        // of 257 puts the audio at 267, or at 277 with a footer.
        audioStart = 10 + body + (major == 4 && (flags & 0x10) ? 10 : 0);
        // A tag unsynchronised as a whole, or of ID3v2.2, holds no record of
        // ours.
        if ((major == 3 || major == 4) && (flags & 0x80) == 0)
        {
            off_t at = 10;
            if (flags & 0x40) // extended header
            {
                std::uint8_t size[4];
                if (!ReadAt(fd.Get(), size, 4, at))
                    return std::nullopt;
                // The size counts its own four bytes in 2.4 but not in 2.3: a size of 6 moves to
                // 16 or to 20.
                at += major == 4 ? SyncSafe(size) : 4 + static_cast<off_t>(BigEndian(size, 4));
            }
            file.record = FindRecord(fd.Get(), major, at, std::min<off_t>(10 + body, fileSize));
        }
    }
    else if (!(head[0] == 0xff && (head[1] & 0xe0) == 0xe0))
        return std::nullopt;

    off_t audioEnd = fileSize;
    char tail[3];
    // An ID3v1 tag is the last 128 bytes. The first test keeps that offset from being negative or
    // inside the ID3v2 tag.
    if (audioEnd - 128 >= audioStart && ReadAt(fd.Get(), tail, 3, audioEnd - 128) && std::memcmp(tail, "TAG", 3) == 0)
        audioEnd -= 128;
    // A file cut off within its tag gives 0; the unsigned subtraction would otherwise wrap to a
    // huge count.
    file.audioBytes = audioEnd > audioStart ? static_cast<std::uint64_t>(audioEnd - audioStart) : 0;
    ReadFirstFrame(fd.Get(), audioStart, file);
    return file;
}

bool IsOwnOutput(const std::filesystem::path& path)
{
    // The name is tested first, so a folder scan opens no file with another extension.
    const std::string extension = path.extension().string();
    if (extension.size() != 4 || strncasecmp(extension.c_str(), ".mp3", 4) != 0)
        return false;
    const std::optional<Mp3OnDisk> file = ReadMp3OnDisk(path);
    return file && file->record;
}

// Without an Info size, the record's count alone decides; without a record the answer is false.
bool AudioIsWhole(const Mp3OnDisk& file)
{
    return file.record && file.audioBytes == file.record->audioBytes &&
           (!file.infoBytes || *file.infoBytes == file.record->audioBytes);
}

ExistingOutput JudgeExistingOutput(const std::filesystem::path& path, const SourceIdentity& source, bool mayAdopt)
{
    const std::optional<Mp3OnDisk> file = ReadMp3OnDisk(path);
    if (!file)
        return ExistingOutput::NotOurs;
    // A file with a record is settled in this branch, so mayAdopt cannot turn another source's
    // output into one to adopt.
    if (const std::optional<SourceRecord>& record = file->record)
    {
        if (record->pathHash != source.pathHash)
            return ExistingOutput::NotOurs;
        const bool same = record->sourceSize == source.size && record->sourceMtimeNs == source.mtimeNs &&
                          record->settings == source.settings && AudioIsWhole(*file);
        return same ? ExistingOutput::UpToDate : ExistingOutput::Stale;
    }
    struct stat info
    {
    };
    if (!mayAdopt || ::lstat(path.c_str(), &info) != 0)
        return ExistingOutput::NotOurs;
    // Widened before multiplying, in the source's unit: 5 s and 20 ns become 5000000020.
    const std::int64_t mtimeNs = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    // With no record to give the expected length, the Info size is required here, whereas
    // AudioIsWhole accepts its absence.
    const bool adoptable = mtimeNs >= source.mtimeNs && source.settings.mode == AudioSettings::kConstantBitrate &&
                           file->firstFrameKbps == source.settings.bitrateKbps && file->infoBytes &&
                           *file->infoBytes == file->audioBytes;
    return adoptable ? ExistingOutput::EarlierVersion : ExistingOutput::NotOurs;
}
