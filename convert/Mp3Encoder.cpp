#include "convert/Mp3Encoder.h"

#include "platform/shell/ProgramPaths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Bytes gathered before they go to the system: a few hundred frames.
constexpr std::size_t kWriteBlock = 64 * 1024;
// No chunk larger than this is believed: a library asking for more is broken.
constexpr std::uint32_t kMaxChunkSamples = 1u << 22;

std::filesystem::path DefaultLibraryPath()
{
    auto dir = shell::ProgramLibraryDir();
    return dir.empty() ? dir : dir / "liblame_enc.so";
}
}

// ---------------------------------------------------------------- library

CMp3Encoder::CLibrary::CLibrary(const std::filesystem::path& path)
{
    // Only ever a path with a folder in it: a bare name would make dlopen
    // search the system's folders, where anyone could have put a library.
    if (path.empty())
        return;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return;
    m_handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* CMp3Encoder::CLibrary::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void CMp3Encoder::CLibrary::Release()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

// ---------------------------------------------------------------- output file

bool CMp3Encoder::COutputFile::Open(const std::filesystem::path& path)
{
    Close();
    do
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

bool CMp3Encoder::COutputFile::Write(const std::uint8_t* data, std::size_t n)
{
    if (m_fd < 0)
        return false;
    m_pending.insert(m_pending.end(), data, data + n);
    return m_pending.size() < kWriteBlock || Flush();
}

bool CMp3Encoder::COutputFile::Flush()
{
    if (m_fd < 0)
        return false;
    const std::uint8_t* p = m_pending.data();
    std::size_t left = m_pending.size();
    while (left > 0)
    {
        ssize_t put = write(m_fd, p, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            // What could not be written is given up: keeping it would only
            // grow the buffer while the disk stays full.
            m_pending.clear();
            return false;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    m_pending.clear();
    return true;
}

bool CMp3Encoder::COutputFile::Close()
{
    if (m_fd < 0)
        return true;
    bool ok = Flush();
    if (close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    return ok;
}

// ---------------------------------------------------------------- encoder

CMp3Encoder::CMp3Encoder(std::filesystem::path outputPath)
    : CMp3Encoder(std::move(outputPath), DefaultLibraryPath())
{
}

CMp3Encoder::CMp3Encoder(std::filesystem::path outputPath, const std::filesystem::path& libraryPath)
    : m_hLameDll(libraryPath), m_pcmBuffer(10240 / sizeof(std::int16_t)), m_szOutputPath(std::move(outputPath))
{
}

CMp3Encoder::~CMp3Encoder()
{
    // A stream still open (the encode stopped before closing it) is closed
    // while its library is still there.
    if (!m_bNotInitialized && m_lame.beCloseStream)
        m_lame.beCloseStream(m_hbeStream);
    m_hLameDll.Release();
    m_file.Close();
}

std::string CMp3Encoder::ProgressText(int percent)
{
    char text[96];
    std::snprintf(text, sizeof text, kProgressFormat, percent);
    return text;
}

void CMp3Encoder::Report(std::uint64_t done, std::size_t byteCount)
{
    const int percent = byteCount == 0 ? 100 : static_cast<int>(static_cast<double>(done) / byteCount * 100.0);
    m_nReportedPercent = percent;
    if (!m_pProgressDlg)
        return;
    m_pProgressDlg->SetPos(done);
    m_pProgressDlg->SetText(ProgressText(percent));
}

bool CMp3Encoder::Encode(const void* pcmData, std::size_t byteCount)
{
    if (!m_file.Open(m_szOutputPath))
    {
        m_strLastError = "cannot create output file";
        return false;
    }
    if (!InitEncoder())
        return false;

    if (m_pProgressDlg)
    {
        m_pProgressDlg->Show();
        m_pProgressDlg->CenterWindow();
        m_pProgressDlg->SetRange(0, byteCount);
    }
    // Every file starts at 0 with its own text, never the last file's.
    Report(0, byteCount);

    m_nChunkBytes = 2 * std::size_t{m_dwSamples};
    const auto* read = static_cast<const std::uint8_t*>(pcmData);
    std::size_t remaining = byteCount;
    std::uint64_t done = 0;
    std::uint64_t step = 0;
    bool cancelled = false;
    while (remaining != 0)
    {
        if (m_pbCancel && m_pbCancel->load())
        {
            cancelled = true;
            break;
        }
        const std::size_t n = std::min(m_nChunkBytes, remaining);
        EncodePcm(read, n);
        if (m_bWriteFailed)
            break;
        ++step;
        read += n;
        remaining -= n;
        done += n;
        if (step % 100 == 0)
            Report(done, byteCount);
    }

    if (!cancelled && !m_bWriteFailed)
    {
        // The samples after the last whole chunk are music too.
        const std::uint32_t frame = m_nChannels == 2 ? 2 : 1;
        const auto samples = static_cast<std::uint32_t>(m_nPcmBytes / 2 / frame * frame);
        if (samples > 0)
            EncodeBuffered(samples);
        m_nPcmBytes = 0;
        if (!m_bWriteFailed && m_nReportedPercent != 100)
            Report(byteCount, byteCount);
    }

    if (m_pProgressDlg)
        m_pProgressDlg->Hide();
    CloseEncoder();
    if (m_bWriteFailed)
        m_strLastError = "cannot write output";
    return !m_bWriteFailed;
}

bool CMp3Encoder::InitEncoder()
{
    m_lame.beInitStream = reinterpret_cast<decltype(m_lame.beInitStream)>(m_hLameDll.Symbol("beInitStream"));
    m_lame.beEncodeChunk = reinterpret_cast<decltype(m_lame.beEncodeChunk)>(m_hLameDll.Symbol("beEncodeChunk"));
    m_lame.beDeinitStream = reinterpret_cast<decltype(m_lame.beDeinitStream)>(m_hLameDll.Symbol("beDeinitStream"));
    m_lame.beCloseStream = reinterpret_cast<decltype(m_lame.beCloseStream)>(m_hLameDll.Symbol("beCloseStream"));
    m_lame.beVersion = reinterpret_cast<decltype(m_lame.beVersion)>(m_hLameDll.Symbol("beVersion"));
    m_lame.beWriteVBRHeader =
        reinterpret_cast<decltype(m_lame.beWriteVBRHeader)>(m_hLameDll.Symbol("beWriteVBRHeader"));
    m_lame.beWriteInfoTag = reinterpret_cast<decltype(m_lame.beWriteInfoTag)>(m_hLameDll.Symbol("beWriteInfoTag"));
    if (!m_lame.beInitStream || !m_lame.beEncodeChunk || !m_lame.beDeinitStream || !m_lame.beCloseStream ||
        !m_lame.beVersion || !m_lame.beWriteVBRHeader)
    {
        m_strLastError = m_hLameDll.IsLoaded() ? "encoder library is incomplete" : "encoder library not found";
        return false;
    }

    std::memset(&m_beConfig, 0, sizeof m_beConfig);
    m_beConfig.dwConfig = BE_CONFIG_LAME;
    m_beConfig.dwStructVersion = 1;
    m_beConfig.dwStructSize = sizeof(BE_CONFIG);
    m_beConfig.dwSampleRate = m_dwSampleRate;
    m_beConfig.dwReSampleRate = 0;
    m_beConfig.nMode = m_nChannels == 2 ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_MONO;
    m_beConfig.dwBitrate = m_dwBitrate;
    m_beConfig.nPreset = LQP_HIGH_QUALITY;
    m_beConfig.dwMpegVersion = MPEG1;
    m_beConfig.bOriginal = 1;
    m_beConfig.bWriteVBRHeader = 1;
    m_beConfig.bNoRes = 1;

    if (m_lame.beInitStream(&m_beConfig, &m_dwSamples, &m_dwMP3Buffer, &m_hbeStream) != BE_ERR_SUCCESSFUL)
    {
        m_strLastError = "encoder cannot take this audio at this bitrate";
        return false;
    }
    m_bNotInitialized = false;

    // A chunk of nothing would never move the encode on, and one larger than
    // any frame is a library we cannot trust with our memory.
    if (m_dwSamples == 0 || m_dwSamples > kMaxChunkSamples || m_dwMP3Buffer == 0)
    {
        m_lame.beCloseStream(m_hbeStream);
        m_bNotInitialized = true;
        m_strLastError = "encoder library is unusable";
        return false;
    }
    if (m_pcmBuffer.size() < m_dwSamples)
        m_pcmBuffer.resize(m_dwSamples);
    m_mp3Buffer.resize(m_dwMP3Buffer);
    m_nPcmBytes = 0;
    return true;
}

bool CMp3Encoder::WriteOutput(const std::uint8_t* data, std::uint32_t n)
{
    if (n == 0 || m_bWriteFailed)
        return !m_bWriteFailed;
    if (!m_file.Write(data, n))
        m_bWriteFailed = true;
    return !m_bWriteFailed;
}

std::int64_t CMp3Encoder::EncodeBuffered(std::uint32_t nSamples)
{
    std::uint32_t written = 0;
    const BE_ERR err =
        m_lame.beEncodeChunk(m_hbeStream, nSamples, m_pcmBuffer.data(), m_mp3Buffer.data(), &written);
    // A refused chunk is dropped, so that the next one starts on an empty
    // buffer instead of piling up behind it.
    m_nPcmBytes = 0;
    if (err != BE_ERR_SUCCESSFUL || written > m_mp3Buffer.size())
        return -1;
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
    bool failed = false;
    while (n > 0)
    {
        const std::size_t take = std::min(n, chunkBytes - m_nPcmBytes);
        std::memcpy(buffer + m_nPcmBytes, data, take);
        m_nPcmBytes += take;
        data += take;
        n -= take;
        if (m_nPcmBytes < chunkBytes)
            break;
        const std::int64_t written = EncodeBuffered(m_dwSamples);
        if (written < 0)
            failed = true;
        else
            total += written;
        if (m_bWriteFailed)
            break;
    }
    return failed ? -1 : total;
}

bool CMp3Encoder::CloseEncoder()
{
    if (m_bNotInitialized)
        return false;
    std::uint32_t written = 0;
    if (m_lame.beDeinitStream(m_hbeStream, m_mp3Buffer.data(), &written) == BE_ERR_SUCCESSFUL &&
        written <= m_mp3Buffer.size())
        WriteOutput(m_mp3Buffer.data(), written);

    // Every byte must be in the file before the library puts the tag over the
    // first frame, or our own later write of that frame would undo it. The
    // library opens the file by its path; our descriptor stays open and has
    // nothing more to write.
    if (!m_file.Flush())
        m_bWriteFailed = true;
    if (!m_bWriteFailed && m_lame.beWriteInfoTag)
        m_lame.beWriteInfoTag(m_hbeStream, m_szOutputPath.c_str());

    // Closed once, whatever it answers: a second try on a stream the library
    // already gave up could only make things worse.
    m_bNotInitialized = true;
    if (m_lame.beCloseStream(m_hbeStream) != BE_ERR_SUCCESSFUL)
        return false;
    m_lame = {};
    m_hLameDll.Release();
    if (!m_file.Close())
        m_bWriteFailed = true;
    return true;
}

// ---------------------------------------------------------------- pre-flight

std::string CMp3Encoder::CheckLibrary(const std::filesystem::path& libraryPath, std::uint32_t bitrateKbps)
{
    CLibrary library(libraryPath.empty() ? DefaultLibraryPath() : libraryPath);
    if (!library.IsLoaded())
        return "encoder library not found";
    const auto init = reinterpret_cast<decltype(&::beInitStream)>(library.Symbol("beInitStream"));
    const auto close = reinterpret_cast<decltype(&::beCloseStream)>(library.Symbol("beCloseStream"));
    for (const char* name : {"beEncodeChunk", "beDeinitStream", "beVersion", "beWriteVBRHeader"})
        if (!library.Symbol(name))
            return "encoder library is incomplete";
    if (!init || !close)
        return "encoder library is incomplete";

    // The rates every decode ends in are these or are resampled onto them;
    // a bitrate that one of them refuses would fail files one by one.
    for (const std::uint32_t rate : {32000u, 44100u, 48000u})
    {
        BE_CONFIG config{};
        config.dwConfig = BE_CONFIG_LAME;
        config.dwStructVersion = 1;
        config.dwStructSize = sizeof(BE_CONFIG);
        config.dwSampleRate = rate;
        config.nMode = BE_MP3_MODE_JSTEREO;
        config.dwBitrate = bitrateKbps;
        config.nPreset = LQP_HIGH_QUALITY;
        config.dwMpegVersion = MPEG1;
        config.bOriginal = 1;
        config.bWriteVBRHeader = 1;
        config.bNoRes = 1;
        std::uint32_t samples = 0;
        std::uint32_t bufferSize = 0;
        HBE_STREAM stream = 0;
        if (init(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL)
            return "bitrate not supported";
        close(stream);
    }
    return {};
}
