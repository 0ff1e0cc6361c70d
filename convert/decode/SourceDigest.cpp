/*
 * Computes two SHA-256 digests of a source, one of its resolved path and one of the compressed
 * packets of its best audio stream. Both feed a Sha256Digest, whose Valid must hold before Add or
 * Final is called. Failed allocations throw std::bad_alloc, while a source that cannot be read as
 * media gives nothing.
 */
#include "convert/decode/SourceDigest.h"

#include "platform/graph/FFmpeg.h"

extern "C" {
#include <libavutil/sha.h>
}

#include <stdlib.h>

#include <algorithm>
#include <new>

#include <memory>
#include <string>

namespace
{
struct ShaFreer
{
    void operator()(AVSHA* p) const { av_free(p); }
};

class Sha256Digest
{
public:
    Sha256Digest() : m_sha(av_sha_alloc())
    {
        if (m_sha)
            av_sha_init(m_sha.get(), 256);
    }
    bool Valid() const { return m_sha != nullptr; }
    void Add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // av_sha_update takes its length as an unsigned int.
        while (size > 0)
        {
            // Steps of at most 1 GiB fit an unsigned int: 2.5 GiB goes in as 1, 1 and 0.5 GiB,
            // with the same digest as one piece.
            const auto step = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
            av_sha_update(m_sha.get(), bytes, step);
            bytes += step;
            size -= step;
        }
    }
    std::array<std::uint8_t, 32> Final()
    {
        std::array<std::uint8_t, 32> digest{};
        av_sha_final(m_sha.get(), digest.data());
        return digest;
    }

private:
    std::unique_ptr<AVSHA, ShaFreer> m_sha;
};
}

std::array<std::uint8_t, 32> HashSourcePath(const std::filesystem::path& source)
{
    std::string resolved = source.string();
    // Given no buffer, realpath allocates its result, which is copied and then freed here.
    if (char* real = ::realpath(source.c_str(), nullptr))
    {
        resolved = real;
        ::free(real);
    }
    Sha256Digest sha;
    if (!sha.Valid())
        throw std::bad_alloc();
    sha.Add(resolved.data(), resolved.size());
    return sha.Final();
}

std::optional<std::array<std::uint8_t, 32>> HashAudioPackets(const std::filesystem::path& source)
{
    // Only the file itself is read, never another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // The prefix keeps a name with a colon in it from being taken for a protocol.
    const std::string url = "file:" + source.string();
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // A failed open has already freed the context, so the owner below takes it only after success.
    if (opened < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, graph::ff::FormatCloser> format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return std::nullopt;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        return std::nullopt;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    graph::ff::PacketPtr packet(av_packet_alloc());
    Sha256Digest sha;
    if (!packet || !sha.Valid())
        throw std::bad_alloc();
    for (;;)
    {
        const int err = av_read_frame(raw, packet.get());
        if (err == AVERROR_EOF)
            break;
        if (err == AVERROR(EAGAIN))
            continue;
        // A read error part way gives nothing, not the digest of a part.
        if (err < 0)
            return std::nullopt;
        if (packet->stream_index == stream)
            sha.Add(packet->data, static_cast<std::size_t>(packet->size));
        // The packet is reused, so its data is let go before the next read.
        av_packet_unref(packet.get());
    }
    return sha.Final();
}
