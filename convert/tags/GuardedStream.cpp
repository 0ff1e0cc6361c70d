// The guarded stream: the budget of bytes read, and the guard that makes an
// ID3v2 tag's frames safe for TagLib before it parses them.

#include "convert/tags/GuardedStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include <taglib/id3v2synchdata.h>

#include "convert/tags/TagSource.h"

namespace tagcopy
{
namespace
{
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

GuardedStream::GuardedStream(const std::filesystem::path& path, std::vector<std::string>& leftOut)
    : m_file(path.c_str(), true), m_guard(std::make_unique<Id3Guard>(leftOut)), m_budget(kReadBudget)
{
}

GuardedStream::~GuardedStream() = default;

TagLib::ByteVector GuardedStream::readBlock(unsigned long length)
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
        m_guard->Guard(block, m_version, m_tagFlags);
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
}
