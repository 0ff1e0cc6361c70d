#include "convert/encode/Mp3Check.h"

#include "platform/graph/FFmpeg.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace ff = graph::ff;

namespace
{
// A file is decoded in parts, one thread each, when it has at least this
// many bytes per part: below, starting a thread costs more than it saves.
constexpr std::int64_t kBytesPerPart = 512 * 1024;
// No part but the first starts before this frame: the frames that carry the
// encoder's delay are the first part's.
constexpr std::int64_t kFirstPartStart = 32;
// Before a part's first frame, its decoder is given the frames before it and
// their output thrown away, so that it starts with the state (the bit
// reservoir, at most 511 bytes back) a decoder of the whole file would have:
// at least this many bytes of frames, in at most so many frames.
constexpr int kWarmupBytes = 2048;
constexpr std::size_t kMaxWarmupFrames = 16;
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// One part of the decode: the MPEG frames from the first at or after byte
// `begin` to the last before the first at or after byte `end` (frames before
// kFirstPartStart never start a part). Each part reads the file from its
// start, so that every part sees the same frames at the same positions, and
// each frame's share of the delay and padding comes with it.
struct Part
{
    std::int64_t begin = 0;
    std::int64_t end = kNoEnd;
    enum class Outcome
    {
        Decoded,
        Failed,
        Unplaced, // the demuxer gave no positions: the file cannot be cut
    } outcome = Outcome::Failed;
    DecodedLength length;
};

void DecodePart(const std::filesystem::path& mp3, Part& part, const std::atomic<bool>& cancel)
{
    ff::InitLog();
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, mp3.c_str(), av_find_input_format("mp3"), nullptr) < 0)
        return;
    ff::FormatPtr format(rawFormat);
    // The MP3 demuxer makes one audio stream of the file's frames (its rate
    // and channels are known once a frame is decoded), and one more stream
    // for each picture of the tag, which is not looked at.
    int stream = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        const AVStream* candidate = format->streams[i];
        if ((candidate->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            continue;
        if (stream >= 0 || candidate->codecpar->codec_id != AV_CODEC_ID_MP3)
            return;
        stream = static_cast<int>(i);
    }
    if (stream < 0)
        return;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    ff::CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return;

    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return;
    DecodedLength& length = part.length;
    // Takes every frame the decoder has ready, counted or not; false on a
    // decode error. The decoder itself drops the encoder's delay and
    // padding, as the demuxer read them from the Info tag.
    auto drain = [&](bool count) {
        for (;;)
        {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            if (count)
            {
                length.frames += static_cast<std::uint64_t>(frame->nb_samples);
                length.sampleRate = static_cast<std::uint32_t>(frame->sample_rate);
            }
            av_frame_unref(frame.get());
        }
    };

    std::deque<ff::PacketPtr> warmup;
    int warmupBytes = 0;
    const bool cut = part.begin != 0 || part.end != kNoEnd;
    bool started = part.begin == 0;
    for (std::int64_t index = -1;;)
    {
        if (cancel)
            return;
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return;
        if (packet->stream_index != stream)
        {
            av_packet_unref(packet.get());
            continue;
        }
        ++index;
        if (cut && packet->pos < 0)
        {
            part.outcome = Part::Outcome::Unplaced;
            return;
        }
        if (packet->pos >= part.end && index >= kFirstPartStart)
            break; // the next part's
        if (!started && (packet->pos < part.begin || index < kFirstPartStart))
        {
            ff::PacketPtr kept(av_packet_alloc());
            if (!kept)
                return;
            warmupBytes += packet->size;
            av_packet_move_ref(kept.get(), packet.get());
            warmup.push_back(std::move(kept));
            while (warmup.size() > kMaxWarmupFrames ||
                   (warmup.size() > 1 && warmupBytes - warmup.front()->size >= kWarmupBytes))
            {
                warmupBytes -= warmup.front()->size;
                warmup.pop_front();
            }
            continue;
        }
        if (!started)
        {
            // Errors here are the previous part's to count.
            for (const ff::PacketPtr& before : warmup)
                if (avcodec_send_packet(decoder.get(), before.get()) == 0)
                    drain(false);
            warmup.clear();
            started = true;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 || !drain(true))
            return;
    }
    if (avcodec_send_packet(decoder.get(), nullptr) < 0 || !drain(true))
        return;
    length.framesPerMpegFrame = decoder->frame_size > 0 ? static_cast<std::uint32_t>(decoder->frame_size) : 1152;
    part.outcome = Part::Outcome::Decoded;
}

unsigned ChooseParts(std::int64_t size)
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores <= 1)
        return 1;
    return static_cast<unsigned>(std::clamp<std::int64_t>(size / kBytesPerPart, 1, std::min(cores, 64L)));
}

// The parts put together: nothing when one failed or they disagree on the
// rate.
std::optional<DecodedLength> Total(const std::vector<Part>& parts)
{
    DecodedLength total;
    for (const Part& part : parts)
    {
        if (part.outcome != Part::Outcome::Decoded)
            return std::nullopt;
        if (part.length.sampleRate != 0)
        {
            if (total.sampleRate != 0 && total.sampleRate != part.length.sampleRate)
                return std::nullopt;
            total.sampleRate = part.length.sampleRate;
        }
        total.frames += part.length.frames;
        total.framesPerMpegFrame = part.length.framesPerMpegFrame;
    }
    return total;
}
}

std::optional<DecodedLength> DecodeMp3Length(const std::filesystem::path& mp3, const std::atomic<bool>& cancel,
                                             unsigned parts)
{
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(mp3, error));
    if (parts == 0 && !error)
        parts = ChooseParts(size);
    if (error || parts <= 1 || size < static_cast<std::int64_t>(parts))
        parts = 1;

    std::vector<Part> cut(parts);
    for (unsigned i = 1; i < parts; ++i)
    {
        cut[i].begin = size / parts * i;
        cut[i - 1].end = cut[i].begin;
    }
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < parts; ++i)
        {
            try
            {
                threads.emplace_back([&mp3, &part = cut[i], &cancel] { DecodePart(mp3, part, cancel); });
            }
            catch (const std::system_error&)
            {
                DecodePart(mp3, cut[i], cancel); // no thread to be had: here, in turn
            }
        }
        DecodePart(mp3, cut[0], cancel);
    }
    if (parts > 1 &&
        std::any_of(cut.begin(), cut.end(), [](const Part& part) { return part.outcome == Part::Outcome::Unplaced; }))
        return DecodeMp3Length(mp3, cancel, 1);
    return Total(cut);
}

std::optional<failure::Reason> CheckMp3Length(const std::filesystem::path& mp3, std::uint64_t wavFrames,
                                              std::uint32_t wavSampleRate, const std::atomic<bool>& cancel)
{
    const auto decoded = DecodeMp3Length(mp3, cancel);
    if (cancel)
        return std::nullopt;
    if (!decoded || decoded->sampleRate == 0 || wavSampleRate == 0)
        return failure::Reason::Mp3DidNotCheckOut;
    if (decoded->sampleRate == wavSampleRate)
    {
        if (decoded->frames != wavFrames)
            return failure::Reason::Mp3DidNotCheckOut;
        return std::nullopt;
    }
    // The encoder resampled: its resampler's own delay and rounding move the
    // end by less than a frame.
    const auto expected =
        static_cast<std::uint64_t>((wavFrames * decoded->sampleRate + wavSampleRate / 2) / wavSampleRate);
    const std::uint64_t difference =
        decoded->frames > expected ? decoded->frames - expected : expected - decoded->frames;
    if (difference > decoded->framesPerMpegFrame)
        return failure::Reason::Mp3DidNotCheckOut;
    return std::nullopt;
}
