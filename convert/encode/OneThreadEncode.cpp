// The one-thread encode: the whole block through one stream of the library,
// chunk by chunk, then its Info tag. Also what a file too short to share out
// over threads gets.

#include "convert/encode/Mp3Encoder.h"

#include "platform/failure/Failure.h"

#include <algorithm>
#include <cstring>

bool CMp3Encoder::EncodeOneThread(const std::uint8_t* pcm, std::size_t byteCount)
{
    if (!InitEncoder())
        return false;

    ShowProgress(byteCount);
    IProgressView* view = m_params.m_pProgressDlg;

    m_nChunkBytes = 2 * std::size_t{m_dwSamples};
    const std::uint8_t* read = pcm;
    std::size_t remaining = byteCount;
    std::uint64_t done = 0;
    std::uint64_t step = 0;
    bool cancelled = false;
    while (remaining != 0)
    {
        if (Cancelled())
        {
            cancelled = true;
            break;
        }
        const std::size_t n = std::min(m_nChunkBytes, remaining);
        EncodePcm(read, n);
        if (m_bFailed)
            break;
        ++step;
        read += n;
        remaining -= n;
        done += n;
        if (step % 100 == 0)
            Report(done, byteCount);
    }

    if (!cancelled && !m_bFailed)
    {
        // The samples after the last whole chunk are music too.
        const std::uint32_t frame = m_params.m_nChannels == 2 ? 2 : 1;
        const auto samples = static_cast<std::uint32_t>(m_nPcmBytes / 2 / frame * frame);
        if (samples > 0)
            EncodeBuffered(samples);
        m_nPcmBytes = 0;
        if (!m_bFailed && m_nReportedPercent != 100)
            Report(byteCount, byteCount);
    }

    if (view)
        view->Hide();
    CloseEncoder();
    return !m_bFailed;
}

bool CMp3Encoder::InitEncoder()
{
    m_beConfig = MakeConfig();
    if (m_lame.beInitStream(&m_beConfig, &m_dwSamples, &m_dwMP3Buffer, &m_hbeStream) != BE_ERR_SUCCESSFUL)
        return Fail(failure::Reason::EncoderCannotTakeAudio);
    m_bNotInitialized = false;

    // A chunk of nothing would never move the encode on, and one larger than
    // any frame is a library we cannot trust with our memory.
    if (m_dwSamples == 0 || m_dwSamples > kMaxChunkSamples || m_dwMP3Buffer == 0)
    {
        m_lame.beCloseStream(m_hbeStream);
        m_bNotInitialized = true;
        return Fail(failure::Reason::EncoderLibraryUnusable);
    }
    if (m_pcmBuffer.size() < m_dwSamples)
        m_pcmBuffer.resize(m_dwSamples);
    m_mp3Buffer.resize(m_dwMP3Buffer);
    m_nPcmBytes = 0;
    return true;
}

bool CMp3Encoder::WriteOutput(const std::uint8_t* data, std::uint32_t n)
{
    if (m_bFailed)
        return false;
    if (n != 0 && !m_file.Write(data, n))
        return Fail(m_file.FailureReason());
    return true;
}

std::int64_t CMp3Encoder::EncodeBuffered(std::uint32_t nSamples)
{
    std::uint32_t written = 0;
    const BE_ERR err = m_lame.beEncodeChunk(m_hbeStream, nSamples, m_pcmBuffer.data(), m_mp3Buffer.data(), &written);
    m_nPcmBytes = 0;
    // A refused chunk leaves a hole in the music: the file is not worth
    // finishing.
    if (err != BE_ERR_SUCCESSFUL || written > m_mp3Buffer.size())
    {
        Fail(failure::Reason::EncoderRefusedAudio);
        return -1;
    }
    if (!WriteOutput(m_mp3Buffer.data(), written))
        return -1;
    return written;
}

std::int64_t CMp3Encoder::EncodePcm(const std::uint8_t* data, std::size_t n)
{
    if (m_bNotInitialized)
        return -1;
    const std::size_t chunkBytes = 2 * std::size_t{m_dwSamples};
    auto* buffer = reinterpret_cast<std::uint8_t*>(m_pcmBuffer.data());
    std::int64_t total = 0;
    while (n > 0 && !m_bFailed)
    {
        const std::size_t take = std::min(n, chunkBytes - m_nPcmBytes);
        std::memcpy(buffer + m_nPcmBytes, data, take);
        m_nPcmBytes += take;
        data += take;
        n -= take;
        if (m_nPcmBytes < chunkBytes)
            break;
        const std::int64_t written = EncodeBuffered(m_dwSamples);
        if (written >= 0)
            total += written;
    }
    return m_bFailed ? -1 : total;
}

bool CMp3Encoder::CloseEncoder()
{
    if (m_bNotInitialized)
        return false;
    if (!m_bFailed)
    {
        std::uint32_t written = 0;
        if (m_lame.beDeinitStream(m_hbeStream, m_mp3Buffer.data(), &written) != BE_ERR_SUCCESSFUL ||
            written > m_mp3Buffer.size())
            Fail(failure::Reason::EncoderCouldNotFinish);
        else
            WriteOutput(m_mp3Buffer.data(), written);
    }

    // Every byte must be in the file before the library puts the tag over the
    // first frame, or our own later write of that frame would undo it. The
    // library opens the file by its path; our descriptor stays open and has
    // nothing more to write.
    if (!m_bFailed && !m_file.Flush())
        Fail(m_file.FailureReason());
    if (!m_bFailed && m_lame.beWriteInfoTag &&
        m_lame.beWriteInfoTag(m_hbeStream, m_szOutputPath.c_str()) != BE_ERR_SUCCESSFUL)
        Fail(InfoTagFailure());

    // Closed once, whatever it answers: a second try on a stream the library
    // already gave up could only make things worse.
    m_bNotInitialized = true;
    if (m_lame.beCloseStream(m_hbeStream) != BE_ERR_SUCCESSFUL)
    {
        Fail(failure::Reason::EncoderCouldNotClose);
        m_file.Close();
        return false;
    }
    m_hLameDll.Release();
    if (!m_file.Close())
        Fail(m_file.FailureReason());
    return !m_bFailed;
}
