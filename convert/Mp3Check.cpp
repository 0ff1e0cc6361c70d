#include "convert/Mp3Check.h"

#include "platform/graph/FFmpeg.h"

namespace ff = graph::ff;

std::optional<DecodedLength> DecodeMp3Length(const std::filesystem::path& mp3, const std::atomic<bool>& cancel)
{
    ff::InitLog();
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, mp3.c_str(), av_find_input_format("mp3"), nullptr) < 0)
        return std::nullopt;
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
            return std::nullopt;
        stream = static_cast<int>(i);
    }
    if (stream < 0)
        return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    ff::CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;
    DecodedLength length;
    // Takes every frame the decoder has ready; false on a decode error. The
    // decoder itself drops the encoder's delay and padding, as the demuxer
    // read them from the Info tag.
    auto drain = [&]() {
        for (;;)
        {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            length.frames += static_cast<std::uint64_t>(frame->nb_samples);
            length.sampleRate = static_cast<std::uint32_t>(frame->sample_rate);
            av_frame_unref(frame.get());
        }
    };
    for (;;)
    {
        if (cancel)
            return std::nullopt;
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return std::nullopt;
        const bool ours = packet->stream_index == stream;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (sent < 0 || !drain())
            return std::nullopt;
    }
    if (avcodec_send_packet(decoder.get(), nullptr) < 0 || !drain())
        return std::nullopt;
    length.framesPerMpegFrame = decoder->frame_size > 0 ? static_cast<std::uint32_t>(decoder->frame_size) : 1152;
    if (length.sampleRate == 0)
        length.sampleRate = static_cast<std::uint32_t>(decoder->sample_rate);
    return length;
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
