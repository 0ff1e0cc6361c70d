#include "convert/Mp3Encoder.h"

#include "platform/lame_enc/MpegFrame.h"
#include "platform/shell/ProgramPaths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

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
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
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

bool CMp3Encoder::COutputFile::Sync()
{
    if (!Flush())
        return false;
    int result = 0;
    do
        result = fsync(m_fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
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

CMp3Encoder::CMp3Encoder(std::filesystem::path outputPath, Mp3EncoderParams params)
    : m_params(std::move(params)),
      m_hLameDll(m_params.m_libraryPath.empty() ? DefaultLibraryPath() : m_params.m_libraryPath),
      m_pcmBuffer(10240 / sizeof(std::int16_t)), m_szOutputPath(std::move(outputPath))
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

bool CMp3Encoder::Fail(const char* reason)
{
    // The first failure is the one worth telling; what follows from it is not.
    if (!m_bFailed)
        m_strLastError = reason;
    m_bFailed = true;
    return false;
}

void CMp3Encoder::Report(std::uint64_t done, std::size_t byteCount)
{
    const int percent = byteCount == 0 ? 100 : static_cast<int>(static_cast<double>(done) / byteCount * 100.0);
    m_nReportedPercent = percent;
    if (!m_params.m_pProgressDlg)
        return;
    m_params.m_pProgressDlg->SetPos(done);
    m_params.m_pProgressDlg->SetText(ProgressText(percent));
}

void CMp3Encoder::ShowProgress(std::size_t byteCount)
{
    if (IProgressView* view = m_params.m_pProgressDlg)
    {
        view->Show();
        view->CenterWindow();
        view->SetRange(0, byteCount);
    }
    // Every file starts at 0 with its own text, never the last file's.
    Report(0, byteCount);
}

void CMp3Encoder::ReportPercent(int percent, std::size_t byteCount)
{
    if (percent <= m_nReportedPercent)
        return;
    m_nReportedPercent = percent;
    if (!m_params.m_pProgressDlg)
        return;
    m_params.m_pProgressDlg->SetPos(static_cast<std::uint64_t>(static_cast<double>(byteCount) * percent / 100.0));
    m_params.m_pProgressDlg->SetText(ProgressText(percent));
}

bool CMp3Encoder::BindLibrary()
{
    auto bind = [this](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_hLameDll.Symbol(name));
    };
    bind(m_lame.beInitStream, "beInitStream");
    bind(m_lame.beEncodeChunk, "beEncodeChunk");
    bind(m_lame.beDeinitStream, "beDeinitStream");
    bind(m_lame.beCloseStream, "beCloseStream");
    bind(m_lame.beVersion, "beVersion");
    bind(m_lame.beWriteVBRHeader, "beWriteVBRHeader");
    bind(m_lame.beWriteInfoTag, "beWriteInfoTag");
    bind(m_lame.beWriteStitchedInfoTag, "beWriteStitchedInfoTag");
    if (!m_lame.beInitStream || !m_lame.beEncodeChunk || !m_lame.beDeinitStream || !m_lame.beCloseStream ||
        !m_lame.beVersion || !m_lame.beWriteVBRHeader)
        return Fail(m_hLameDll.IsLoaded() ? "encoder library is incomplete" : "encoder library not found");
    return true;
}

BE_CONFIG CMp3Encoder::MakeConfig() const
{
    BE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = 1;
    config.dwStructSize = sizeof(BE_CONFIG);
    config.dwSampleRate = m_params.m_dwSampleRate;
    config.dwReSampleRate = 0;
    config.nMode = m_params.m_nChannels == 2 ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_MONO;
    config.dwBitrate = m_params.m_dwBitrate;
    config.nPreset = LQP_HIGH_QUALITY;
    config.dwMpegVersion = MPEG1;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 1;
    config.bNoRes = 1;
    return config;
}

// ---------------------------------------------------------------- one thread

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
    if (!BindLibrary())
        return false;
    m_beConfig = MakeConfig();
    if (m_lame.beInitStream(&m_beConfig, &m_dwSamples, &m_dwMP3Buffer, &m_hbeStream) != BE_ERR_SUCCESSFUL)
        return Fail("encoder cannot take this audio at this bitrate");
    m_bNotInitialized = false;

    // A chunk of nothing would never move the encode on, and one larger than
    // any frame is a library we cannot trust with our memory.
    if (m_dwSamples == 0 || m_dwSamples > kMaxChunkSamples || m_dwMP3Buffer == 0)
    {
        m_lame.beCloseStream(m_hbeStream);
        m_bNotInitialized = true;
        return Fail("encoder library is unusable");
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
        return Fail("cannot write output");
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
        Fail("encoder refused the audio");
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
            Fail("encoder could not finish the file");
        else
            WriteOutput(m_mp3Buffer.data(), written);
    }

    // Every byte must be in the file before the library puts the tag over the
    // first frame, or our own later write of that frame would undo it. The
    // library opens the file by its path; our descriptor stays open and has
    // nothing more to write.
    if (!m_bFailed && !m_file.Flush())
        Fail("cannot write output");
    if (!m_bFailed && m_lame.beWriteInfoTag &&
        m_lame.beWriteInfoTag(m_hbeStream, m_szOutputPath.c_str()) != BE_ERR_SUCCESSFUL)
        Fail("cannot write the Info tag");

    // Closed once, whatever it answers: a second try on a stream the library
    // already gave up could only make things worse.
    m_bNotInitialized = true;
    if (m_lame.beCloseStream(m_hbeStream) != BE_ERR_SUCCESSFUL)
    {
        Fail("encoder could not close its stream");
        m_file.Close();
        return false;
    }
    m_lame = {};
    m_hLameDll.Release();
    if (!m_bFailed && !m_file.Sync())
        Fail("cannot write output");
    if (!m_file.Close())
        Fail("cannot write output");
    return !m_bFailed;
}

// ---------------------------------------------------------------- segments
//
// With the bit reservoir off, each MP3 frame is coded from its own bits; what
// ties a frame to the ones before it is only the encoder's state (filter
// bank, psychoacoustic memory, quantizer, resampler) and the padding-bit
// pattern. A stream started afresh some frames before a point, at a frame
// whose padding starts the pattern over and at a whole input sample, settles
// within a few frames, and its frames from that point on are the very frames
// of one stream over the whole file. That is an observation about the
// encoder, not a promise, so every seam is checked: the segment before a seam
// also encodes the first frames after it, and the two must agree, or the
// later segment is encoded again with twice the warm-up, and in the end from
// the file's start.

namespace
{
constexpr std::uint32_t kFrameSamples = 1152; // output samples per MPEG-1 frame
constexpr std::uint32_t kWarmupFrames = 32;   // thrown away before a segment
constexpr std::uint32_t kOverlapFrames = 8;   // compared at each seam
constexpr std::uint32_t kLookaheadFrames = 2; // input beyond the last frame wanted
constexpr std::uint32_t kMaxWarmupFrames = 2048;
constexpr std::uint64_t kMinSegmentFrames = 512;
constexpr std::uint64_t kMaxSegmentFrames = 4096;

// The rate the library writes for an input rate when asked for MPEG-1 and
// left to choose: the lower rates are carried at two or four times their rate.
std::uint32_t Mpeg1Rate(std::uint32_t rate)
{
    switch (rate)
    {
    case 32000:
    case 44100:
    case 48000:
        return rate;
    case 16000:
    case 22050:
    case 24000:
        return rate * 2;
    case 8000:
    case 11025:
    case 12000:
        return rate * 4;
    default:
        return 0;
    }
}

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t step)
{
    return (n + step - 1) / step * step;
}

int OnlineCores()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, 256)) : 1;
}
}

struct CMp3Encoder::SegmentPlan
{
    std::size_t channels = 0;
    std::uint64_t inputFrames = 0;   // input samples per channel
    std::uint64_t inputPerFrame = 0; // input samples per channel in one MP3 frame
    std::uint64_t segmentFrames = 0;
    std::uint64_t warmupFrames = 0;
    std::size_t segments = 0;
    unsigned threads = 0;
    std::uint64_t work = 0; // frames all segments encode, for the progress
};

// A stream of the library, closed once by whoever holds it last.
class CMp3Encoder::CStream
{
public:
    CStream() = default;
    CStream(decltype(&::beCloseStream) close, HBE_STREAM handle) : m_close(close), m_handle(handle) {}
    CStream(CStream&& other) noexcept { *this = std::move(other); }
    CStream& operator=(CStream&& other) noexcept
    {
        if (this != &other)
        {
            Close();
            m_close = std::exchange(other.m_close, nullptr);
            m_handle = other.m_handle;
        }
        return *this;
    }
    ~CStream() { Close(); }
    bool IsOpen() const { return m_close != nullptr; }
    HBE_STREAM Handle() const { return m_handle; }
    // True when the library closed it.
    bool Close()
    {
        if (!m_close)
            return true;
        return std::exchange(m_close, nullptr)(m_handle) == BE_ERR_SUCCESSFUL;
    }

private:
    decltype(&::beCloseStream) m_close = nullptr;
    HBE_STREAM m_handle = 0;
};

struct CMp3Encoder::SegmentOutput
{
    enum class State
    {
        Done,
        Cancelled,
        Failed,
    } state = State::Done;
    const char* error = nullptr;
    bool fromStart = false;            // encoded from the file's start: exact as it is
    std::vector<std::uint8_t> kept;    // the segment's own frames, in file order
    std::vector<std::uint8_t> check;   // its first kOverlapFrames frames (a copy)
    std::vector<std::uint8_t> overlap; // the kOverlapFrames frames after its end
    std::uint32_t overlapFrames = 0;
    CStream stream; // the last segment's, flushed and still open
};

// What the threads of one encode share: everything but the atomics is
// guarded by `lock`.
struct CMp3Encoder::SegmentShared
{
    explicit SegmentShared(const SegmentPlan& plan) : work(plan.work), results(plan.segments) {}

    // Counts frames encoded, and wakes the thread that shows the progress when
    // the percentage moves.
    void Progress(std::uint64_t frames)
    {
        const std::uint64_t done = framesDone.fetch_add(frames) + frames;
        const int percent = Percent(done);
        int seen = notifiedPercent.load();
        if (percent > seen && notifiedPercent.compare_exchange_strong(seen, percent))
        {
            std::lock_guard guard(lock);
            changed.notify_all();
        }
    }
    // Below 100 until the file is written: retries may add work.
    int Percent(std::uint64_t done) const
    {
        return static_cast<int>(std::min<std::uint64_t>(99, work == 0 ? 99 : done * 100 / work));
    }

    const std::uint64_t work;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> framesDone{0};
    std::atomic<int> notifiedPercent{0};

    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextSegment = 0; // the next segment a thread takes
    std::size_t written = 0;     // segments in the file
    std::vector<std::optional<SegmentOutput>> results;
};

bool CMp3Encoder::PlanSegments(std::size_t byteCount, SegmentPlan& plan) const
{
    const int threads = m_params.m_nThreads > 0 ? m_params.m_nThreads : OnlineCores();
    const std::uint32_t outRate = Mpeg1Rate(m_params.m_dwSampleRate);
    if (threads <= 1 || !m_lame.beWriteStitchedInfoTag || outRate == 0 || m_params.m_dwBitrate == 0 ||
        (m_params.m_nChannels != 1 && m_params.m_nChannels != 2))
        return false;

    plan.channels = static_cast<std::size_t>(m_params.m_nChannels);
    plan.inputFrames = byteCount / (2 * plan.channels);
    plan.inputPerFrame = std::uint64_t{kFrameSamples} * m_params.m_dwSampleRate / outRate;
    // A frame is 144 * bitrate / rate bytes and a padding byte now and then;
    // the pattern starts over every `period` frames, and a segment's stream
    // must start where it does.
    const std::uint64_t bytesTimesRate = 144000ull * m_params.m_dwBitrate;
    const std::uint64_t period = outRate / std::gcd(bytesTimesRate, std::uint64_t{outRate});

    const std::uint64_t frames = plan.inputFrames / plan.inputPerFrame;
    std::uint64_t segmentFrames = m_params.m_nSegmentFrames;
    if (segmentFrames == 0)
        segmentFrames = std::clamp<std::uint64_t>(frames / (2 * static_cast<std::uint64_t>(threads)), kMinSegmentFrames,
                                                  kMaxSegmentFrames);
    plan.segmentFrames = RoundUp(std::max<std::uint64_t>(segmentFrames, kOverlapFrames + kLookaheadFrames), period);
    plan.warmupFrames = RoundUp(m_params.m_nWarmupFrames ? m_params.m_nWarmupFrames : kWarmupFrames, period);

    // Every segment but the last needs the input of its overlap and look-ahead;
    // the last takes whatever is left.
    const std::uint64_t reach = kOverlapFrames + kLookaheadFrames;
    if (frames < plan.segmentFrames + reach)
        return false;
    plan.segments = static_cast<std::size_t>(1 + (frames - reach) / plan.segmentFrames);
    if (plan.segments < 2)
        return false;
    plan.threads = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(threads), plan.segments));
    plan.work = frames + (plan.segments - 1) * (plan.warmupFrames + reach);
    return true;
}

CMp3Encoder::SegmentOutput CMp3Encoder::EncodeSegment(const SegmentPlan& plan, std::size_t index, std::uint64_t warmup,
                                                      const std::int16_t* pcm, SegmentShared& shared) const
{
    SegmentOutput out;
    auto fail = [&out](const char* reason) {
        out.state = SegmentOutput::State::Failed;
        out.error = reason;
        return std::move(out);
    };
    const bool last = index + 1 == plan.segments;
    const std::uint64_t first = index * plan.segmentFrames;
    const std::uint64_t end = last ? UINT64_MAX : first + plan.segmentFrames;
    const std::uint64_t start = first > warmup ? first - warmup : 0;
    out.fromStart = start == 0;
    const std::uint64_t inputBegin = start * plan.inputPerFrame;
    const std::uint64_t inputEnd =
        last ? plan.inputFrames
             : std::min(plan.inputFrames, (end + kOverlapFrames + kLookaheadFrames) * plan.inputPerFrame);

    BE_CONFIG config = MakeConfig();
    std::uint32_t chunkSamples = 0, bufferSize = 0;
    HBE_STREAM handle = 0;
    if (m_lame.beInitStream(&config, &chunkSamples, &bufferSize, &handle) != BE_ERR_SUCCESSFUL)
        return fail("encoder cannot take this audio at this bitrate");
    out.stream = CStream(m_lame.beCloseStream, handle);
    const std::uint64_t chunkFrames = chunkSamples / plan.channels;
    if (chunkFrames == 0 || chunkSamples > kMaxChunkSamples || bufferSize == 0)
        return fail("encoder library is unusable");

    // The stream's output, cut into frames: the first is the frame it keeps
    // for the tag (the file's own when this segment starts the file), then
    // one frame after the other from `start` on.
    std::vector<std::uint8_t> mp3(bufferSize);
    std::vector<std::uint8_t> pending;
    std::int64_t frameIndex = -1;
    std::uint64_t framesSeen = 0;
    auto take = [&](const std::uint8_t* data, std::size_t n) {
        pending.insert(pending.end(), data, data + n);
        std::size_t at = 0;
        while (pending.size() - at >= 4)
        {
            const std::size_t length = MpegFrameLength(&pending[at]);
            if (length < 4)
                return false;
            if (pending.size() - at < length)
                break;
            const std::uint8_t* frame = &pending[at];
            if (frameIndex < 0)
            {
                if (first == 0)
                    out.kept.insert(out.kept.end(), frame, frame + length);
            }
            else
            {
                const std::uint64_t global = start + static_cast<std::uint64_t>(frameIndex);
                if (global >= first && global < end)
                {
                    out.kept.insert(out.kept.end(), frame, frame + length);
                    if (global < first + kOverlapFrames)
                        out.check.insert(out.check.end(), frame, frame + length);
                }
                else if (global >= end && global < end + kOverlapFrames)
                {
                    out.overlap.insert(out.overlap.end(), frame, frame + length);
                    ++out.overlapFrames;
                }
                ++framesSeen;
            }
            ++frameIndex;
            at += length;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    };

    for (std::uint64_t at = inputBegin; at < inputEnd;)
    {
        if (shared.stop.load() || Cancelled())
        {
            out.state = SegmentOutput::State::Cancelled;
            return out;
        }
        const std::uint64_t n = std::min(chunkFrames, inputEnd - at);
        std::uint32_t written = 0;
        if (m_lame.beEncodeChunk(handle, static_cast<std::uint32_t>(n * plan.channels), pcm + at * plan.channels,
                                 mp3.data(), &written) != BE_ERR_SUCCESSFUL ||
            written > mp3.size())
            return fail("encoder refused the audio");
        const std::uint64_t before = framesSeen;
        if (!take(mp3.data(), written))
            return fail("encoder library is unusable");
        shared.Progress(framesSeen - before);
        at += n;
        if (!last && out.overlapFrames == kOverlapFrames)
            break;
    }
    if (last)
    {
        std::uint32_t written = 0;
        if (m_lame.beDeinitStream(handle, mp3.data(), &written) != BE_ERR_SUCCESSFUL || written > mp3.size())
            return fail("encoder could not finish the file");
        if (!take(mp3.data(), written) || !pending.empty())
            return fail("encoder library is unusable");
    }
    else
    {
        if (out.overlapFrames != kOverlapFrames)
            return fail("encoder library is unusable");
        if (!out.stream.Close())
            return fail("encoder could not close its stream");
    }
    return out;
}

bool CMp3Encoder::EncodeSegments(const SegmentPlan& plan, const std::int16_t* pcm, std::size_t byteCount)
{
    SegmentShared shared(plan);
    // Threads run at most this many segments ahead of the file, so that only
    // a few segments' frames are held whatever the file's length.
    const std::size_t window = plan.threads + 2;

    auto worker = [this, &plan, &shared, pcm, window] {
        std::unique_lock lock(shared.lock);
        for (;;)
        {
            shared.changed.wait(lock, [&] {
                return shared.stop.load() || shared.nextSegment >= plan.segments ||
                       shared.nextSegment < shared.written + window;
            });
            if (shared.stop.load() || shared.nextSegment >= plan.segments)
                return;
            const std::size_t index = shared.nextSegment++;
            lock.unlock();
            std::optional<SegmentOutput> out;
            try
            {
                out.emplace(EncodeSegment(plan, index, plan.warmupFrames, pcm, shared));
            }
            catch (const std::exception&)
            {
                out.emplace();
                out->state = SegmentOutput::State::Failed;
                out->error = "out of memory";
            }
            lock.lock();
            shared.results[index] = std::move(out);
            shared.changed.notify_all();
        }
    };

    // Joined on every way out of here, after they are told to stop.
    struct Pool
    {
        SegmentShared& shared;
        std::vector<std::thread> threads;
        ~Pool()
        {
            {
                std::lock_guard guard(shared.lock);
                shared.stop = true;
                shared.changed.notify_all();
            }
            for (auto& t : threads)
                t.join();
        }
    } pool{shared, {}};
    try
    {
        for (unsigned i = 0; i < plan.threads; ++i)
            pool.threads.emplace_back(worker);
    }
    catch (const std::system_error&)
    {
        // Fewer threads than wished for still make the same file.
    }
    if (pool.threads.empty())
        return EncodeOneThread(reinterpret_cast<const std::uint8_t*>(pcm), byteCount);
    m_stats.m_nThreads = static_cast<unsigned>(pool.threads.size());
    m_stats.m_nSegments = static_cast<unsigned>(plan.segments);

    ShowProgress(byteCount);
    IProgressView* view = m_params.m_pProgressDlg;

    std::vector<std::uint8_t> previousOverlap;
    CStream lastStream;
    bool cancelled = false;
    for (std::size_t i = 0; i < plan.segments && !m_bFailed; ++i)
    {
        std::optional<SegmentOutput> out;
        {
            std::unique_lock lock(shared.lock);
            for (;;)
            {
                shared.changed.wait(lock, [&] {
                    return shared.results[i].has_value() ||
                           shared.Percent(shared.framesDone.load()) > m_nReportedPercent;
                });
                if (shared.results[i].has_value())
                {
                    out = std::move(shared.results[i]);
                    shared.results[i].reset();
                    break;
                }
                const int percent = shared.Percent(shared.framesDone.load());
                lock.unlock();
                ReportPercent(percent, byteCount);
                lock.lock();
            }
        }

        // The seam before this segment: its first frames must be those the
        // segment before made past its end.
        std::uint64_t warmup = plan.warmupFrames;
        const std::uint64_t first = i * plan.segmentFrames;
        while (out->state == SegmentOutput::State::Done && i > 0 && !out->fromStart && out->check != previousOverlap)
        {
            warmup *= 2;
            if (warmup > kMaxWarmupFrames || warmup >= first)
            {
                warmup = first;
                ++m_stats.m_nFallbacks;
            }
            else
            {
                ++m_stats.m_nRetries;
            }
            out.emplace(EncodeSegment(plan, i, warmup, pcm, shared));
        }
        ReportPercent(shared.Percent(shared.framesDone.load()), byteCount);

        if (out->state == SegmentOutput::State::Cancelled || Cancelled())
        {
            cancelled = true;
            break;
        }
        if (out->state == SegmentOutput::State::Failed)
        {
            Fail(out->error);
            break;
        }
        if (!out->kept.empty() && !m_file.Write(out->kept.data(), out->kept.size()))
        {
            Fail("cannot write output");
            break;
        }
        previousOverlap = std::move(out->overlap);
        if (i + 1 == plan.segments)
            lastStream = std::move(out->stream);
        std::lock_guard guard(shared.lock);
        ++shared.written;
        shared.changed.notify_all();
    }

    if (!cancelled && !m_bFailed)
        Report(byteCount, byteCount);
    if (view)
        view->Hide();

    if (!cancelled && !m_bFailed)
    {
        if (!m_file.Flush())
            Fail("cannot write output");
        else if (m_lame.beWriteStitchedInfoTag(lastStream.Handle(), m_szOutputPath.c_str()) != BE_ERR_SUCCESSFUL)
            Fail("cannot write the Info tag");
    }
    if (!lastStream.Close())
        Fail("encoder could not close its stream");
    if (!cancelled && !m_bFailed && !m_file.Sync())
        Fail("cannot write output");
    if (!m_file.Close())
        Fail("cannot write output");
    return !m_bFailed;
}

// ---------------------------------------------------------------- the whole file

bool CMp3Encoder::Encode(const void* pcmData, std::size_t byteCount)
{
    m_strLastError.clear();
    m_bFailed = false;
    m_stats = {};
    if (!m_file.Open(m_szOutputPath))
    {
        m_strLastError = "cannot create output file";
        return false;
    }
    if (!BindLibrary())
        return false;
    SegmentPlan plan;
    if (PlanSegments(byteCount, plan))
        return EncodeSegments(plan, static_cast<const std::int16_t*>(pcmData), byteCount);
    return EncodeOneThread(static_cast<const std::uint8_t*>(pcmData), byteCount);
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
