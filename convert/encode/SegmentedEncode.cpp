// The segmented encode: a long file cut into segments that a pool of
// threads encodes at once, stitched back together in order with every seam
// checked, so that the file is byte for byte the one-thread encode's.

#include "convert/encode/Mp3Encoder.h"
#include "convert/encode/SegmentPlan.h"

#include "platform/failure/Failure.h"
#include "platform/lame_enc/MpegFrame.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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
constexpr std::uint32_t kMaxWarmupFrames = 2048;

int OnlineCores()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, 256)) : 1;
}
}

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
    failure::Reason error = failure::Reason::UnexpectedError; // when Failed
    bool fromStart = false;                                   // encoded from the file's start: exact as it is
    std::vector<std::uint8_t> kept;                           // the segment's own frames, in file order
    std::vector<std::uint8_t> check;                          // its first kSeamOverlapFrames frames (a copy)
    std::vector<std::uint8_t> overlap;                        // the kSeamOverlapFrames frames after its end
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

std::optional<SegmentPlan> CMp3Encoder::SegmentsFor(std::size_t byteCount) const
{
    // Segments are joined under the tag of the whole stream only a library
    // with the stitched tag writes.
    if (!m_lame.beWriteStitchedInfoTag)
        return std::nullopt;
    SegmentRequest request;
    request.sampleRate = m_params.m_dwSampleRate;
    request.channels = m_params.m_nChannels;
    request.bitrateKbps = m_params.m_dwBitrate;
    request.threads = static_cast<unsigned>(m_params.m_nThreads > 0 ? m_params.m_nThreads : OnlineCores());
    request.byteCount = byteCount;
    request.segmentFrames = m_params.m_nSegmentFrames;
    request.warmupFrames = m_params.m_nWarmupFrames;
    return PlanSegments(request);
}

CMp3Encoder::SegmentOutput CMp3Encoder::EncodeSegment(const SegmentPlan& plan, std::size_t index, std::uint64_t warmup,
                                                      const std::int16_t* pcm, SegmentShared& shared) const
{
    SegmentOutput out;
    auto fail = [&out](failure::Reason reason) {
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
             : std::min(plan.inputFrames, (end + kSeamOverlapFrames + kSeamLookaheadFrames) * plan.inputPerFrame);

    BE_CONFIG config = MakeConfig();
    std::uint32_t chunkSamples = 0, bufferSize = 0;
    HBE_STREAM handle = 0;
    if (m_lame.beInitStream(&config, &chunkSamples, &bufferSize, &handle) != BE_ERR_SUCCESSFUL)
        return fail(failure::Reason::EncoderCannotTakeAudio);
    out.stream = CStream(m_lame.beCloseStream, handle);
    const std::uint64_t chunkFrames = chunkSamples / plan.channels;
    if (chunkFrames == 0 || chunkSamples > kMaxChunkSamples || bufferSize == 0)
        return fail(failure::Reason::EncoderLibraryUnusable);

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
                    if (global < first + kSeamOverlapFrames)
                        out.check.insert(out.check.end(), frame, frame + length);
                }
                else if (global >= end && global < end + kSeamOverlapFrames)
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
            return fail(failure::Reason::EncoderRefusedAudio);
        const std::uint64_t before = framesSeen;
        if (!take(mp3.data(), written))
            return fail(failure::Reason::EncoderLibraryUnusable);
        shared.Progress(framesSeen - before);
        at += n;
        if (!last && out.overlapFrames == kSeamOverlapFrames)
            break;
    }
    if (last)
    {
        std::uint32_t written = 0;
        if (m_lame.beDeinitStream(handle, mp3.data(), &written) != BE_ERR_SUCCESSFUL || written > mp3.size())
            return fail(failure::Reason::EncoderCouldNotFinish);
        if (!take(mp3.data(), written) || !pending.empty())
            return fail(failure::Reason::EncoderLibraryUnusable);
    }
    else
    {
        if (out.overlapFrames != kSeamOverlapFrames)
            return fail(failure::Reason::EncoderLibraryUnusable);
        if (!out.stream.Close())
            return fail(failure::Reason::EncoderCouldNotClose);
    }
    return out;
}

CMp3Encoder::SegmentOutput CMp3Encoder::GuardedSegment(const SegmentPlan& plan, std::size_t index, std::uint64_t warmup,
                                                       const std::int16_t* pcm, SegmentShared& shared) const
{
    // Only a failed allocation is the machine out of memory; anything else
    // the library or a segment throws is an error of its own.
    SegmentOutput failed;
    failed.state = SegmentOutput::State::Failed;
    try
    {
        return EncodeSegment(plan, index, warmup, pcm, shared);
    }
    catch (const std::bad_alloc&)
    {
        failed.error = failure::Reason::OutOfMemory;
    }
    catch (...)
    {
        failed.error = failure::Reason::UnexpectedError;
    }
    return failed;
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
            std::optional<SegmentOutput> out = GuardedSegment(plan, index, plan.warmupFrames, pcm, shared);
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
            out = GuardedSegment(plan, i, warmup, pcm, shared);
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
            Fail(m_file.FailureReason());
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
            Fail(m_file.FailureReason());
        else if (m_lame.beWriteStitchedInfoTag(lastStream.Handle(), m_szOutputPath.c_str()) != BE_ERR_SUCCESSFUL)
            Fail(InfoTagFailure());
    }
    if (!lastStream.Close())
        Fail(failure::Reason::EncoderCouldNotClose);
    if (!m_file.Close())
        Fail(m_file.FailureReason());
    return !m_bFailed;
}
