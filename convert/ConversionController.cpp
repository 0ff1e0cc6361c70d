#include "convert/ConversionController.h"

#include "convert/DecodeGraph.h"
#include "convert/Mp3Encoder.h"
#include "convert/OutputNaming.h"
#include "convert/PendingOutput.h"
#include "convert/TagCopy.h"
#include "convert/TempFiles.h"
#include "convert/WavFile.h"
#include "platform/shell/UserFolders.h"
#include "res/Strings.h"
#include "settings/OutputSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>

void SettingsOverride::ApplyTo(OutputSettings& settings) const
{
    if (bps)
        settings.m_nBps = *bps;
    if (folderChoose)
        settings.m_nFolderChoose = *folderChoose;
    if (specFolder)
        settings.m_strSpecFolder = *specFolder;
    if (replaceExisting)
        settings.m_nReplaceExisting = *replaceExisting;
    if (copyTags)
        settings.m_nCopyTags = *copyTags;
    if (encodeThreads)
        settings.m_nEncodeThreads = *encodeThreads;
}

namespace
{
FileFailure Failure(FileFailure::Stage stage, std::string reason)
{
    return FileFailure{stage, std::move(reason)};
}

// Why a folder cannot take new files; empty when it can.
std::string FolderProblem(const std::string& folder, const char* notFound, const char* notWritable)
{
    struct stat info
    {
    };
    if (stat(folder.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? notFound : notWritable;
    if (!S_ISDIR(info.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0)
        return notWritable;
    return {};
}

std::string FolderOfSource(const std::string& source)
{
    const std::string folder = SplitSourcePath(source).folder;
    return folder.empty() ? std::string(".") : folder;
}

// Runs body; an exception that escapes it becomes the file's failure, so that
// nothing leaves a worker thread.
template <class Body>
std::optional<FileFailure> Guarded(FileFailure::Stage stage, Body body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return Failure(stage, "out of memory");
    }
    catch (...)
    {
        return Failure(stage, "unexpected error");
    }
}
}

// ---------------------------------------------------------------- the parts

// What one batch's threads share: fixed when the batch starts.
struct CConversionController::Batch
{
    std::uint64_t serial = 0;
    SettingsOverride settingsOverride;
    std::filesystem::path encoderLibrary;
    // Set by the check, before any file starts.
    std::shared_ptr<CBatchOutputPaths> outputs;
};

// One file's turn. It owns what the file's conversion leaves on disk until
// it is committed: the temporary WAV file and the hidden output. Whoever lets
// go of the job last removes whatever is left of them.
//
// Threads: the graph thread fills it in before the decode runs; the encode
// worker uses it after; the UI thread hands it from one to the other, which
// orders their use. cancel is read anywhere.
struct CConversionController::FileJob
{
    std::uint64_t batchSerial = 0;
    std::uint64_t decodeSerial = 0;
    std::string source;
    // Below the folder the source was added with; kept below the specific
    // output folder.
    std::string subfolder;
    // Raised by Cancel or by closing; never lowered.
    std::atomic<bool> cancel{false};

    // From the graph thread's preparation on.
    std::optional<OutputSettings> settings;
    std::string outputPath; // the final path claimed for the output
    std::string wavFile;
    std::unique_ptr<CPendingOutput> output;
    // Set on the UI thread before the worker starts; the worker then owns
    // the files.
    std::atomic<bool> encodeStarted{false};

    // UI thread only: the graph's announcements that came before the UI
    // thread heard that the decode had started.
    bool decodeAnnounced = false;
    int deferredNotifies = 0;

    // Written by the worker before it posts its end.
    bool cancelled = false;
    std::optional<FileFailure> failure;

    ~FileJob() { ReleaseFiles(); }

    // Removes the temporary WAV file and the output unless it was
    // committed. Idempotent; any thread, one at a time.
    void ReleaseFiles()
    {
        std::lock_guard lock(m_filesMutex);
        output.reset();
        if (!wavFile.empty())
            DeleteTempFile(TempFileList(), wavFile);
        wavFile.clear();
    }

private:
    std::mutex m_filesMutex;
};

// Runs tasks one after the other on a thread of its own. The destructor runs
// what is still queued, then ends the thread.
class CConversionController::CGraphThread
{
public:
    CGraphThread() : m_thread([this] { Loop(); }) {}
    ~CGraphThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    CGraphThread(const CGraphThread&) = delete;
    CGraphThread& operator=(const CGraphThread&) = delete;

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

private:
    void Loop()
    {
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_bStop || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_bStop = false;
    std::thread m_thread;
};

// ---------------------------------------------------------------- controller

CConversionController::CConversionController(IConversionHost& host)
    : m_host(host), m_self(std::make_shared<CConversionController*>(this)), m_weakSelf(m_self),
      m_pGraph(graph::FilterGraph::Create()), m_pGraphThread(std::make_unique<CGraphThread>())
{
}

CConversionController::~CConversionController()
{
    // The host closes through PrepareToClose() and waits for idle; this is
    // the last line of defence, so that no thread outlives what it uses.
    // Results that come back after this point find no controller.
    m_self.reset();
    if (m_pCurrentJob)
        m_pCurrentJob->cancel = true;
    for (auto& [job, thread] : m_workers)
        job->cancel = true;
    if (m_pGraph)
        m_pGraphThread->Post([graph = m_pGraph] {
            graph->SetNotifyTarget(nullptr);
            convert::EmptyGraph(graph.get());
        });
    m_pGraphThread.reset();
    for (auto& [job, thread] : m_workers)
        if (thread.joinable())
            thread.join();
}

void CConversionController::OnGraphThread(std::function<void()> work, std::function<void()> done)
{
    ++m_nGraphTasks;
    m_pGraphThread->Post([work = std::move(work), done = std::move(done), host = &m_host, self = m_weakSelf]() mutable {
        try
        {
            work();
        }
        catch (...)
        {
            // Each step reports its own failures; nothing may end this thread.
        }
        host->PostToUiThread([done = std::move(done), self = std::move(self)] {
            const auto controller = self.lock();
            if (!controller)
                return;
            --(*controller)->m_nGraphTasks;
            done();
            (*controller)->NotifyIfIdle();
        });
    });
}

void CConversionController::OnConvertAll()
{
    if (m_bConverting)
        return;
    m_bCancel = false;
    m_pendingFiles.clear();
    m_pendingSubfolders.clear();
    for (int row = 0; row < m_host.GetRowCount(); ++row)
    {
        m_pendingFiles.push_back(m_host.GetRowPath(row));
        std::string subfolder = m_host.GetRowSubfolder(row);
        if (!subfolder.empty())
            m_pendingSubfolders[m_pendingFiles.back()] = std::move(subfolder);
    }
    ++m_nBatchSerial;
    m_bConverting = true;
    if (m_pendingFiles.empty())
        StartNextFile();
    else
        StartPreFlight();
}

void CConversionController::StartPreFlight()
{
    auto batch = std::make_shared<Batch>();
    batch->serial = m_nBatchSerial;
    batch->settingsOverride = m_settingsOverride;
    batch->encoderLibrary = m_encoderLibrary;

    // Reasons for the files that cannot be converted: for every file, or by
    // source path.
    struct Result
    {
        std::string everyFile;
        std::map<std::string, std::string> byFile;
    };
    auto result = std::make_shared<Result>();

    OnGraphThread(
        [batch, result, sources = m_pendingFiles] {
            try
            {
                OutputSettings settings;
                batch->settingsOverride.ApplyTo(settings);
                batch->outputs = std::make_shared<CBatchOutputPaths>(sources, settings.m_nReplaceExisting != 0);

                result->everyFile =
                    CMp3Encoder::CheckLibrary(batch->encoderLibrary, static_cast<std::uint32_t>(settings.m_nBps));
                if (result->everyFile.empty())
                    result->everyFile = FolderProblem(shell::TempFolder(), "temporary folder not found",
                                                      "temporary folder cannot be written");
                if (!result->everyFile.empty())
                    return;
                if (settings.m_nFolderChoose != 0 && !settings.m_strSpecFolder.empty())
                {
                    result->everyFile = FolderProblem(settings.m_strSpecFolder, "output folder not found",
                                                      "output folder cannot be written");
                    return;
                }
                for (const std::string& source : sources)
                {
                    std::string problem = FolderProblem(FolderOfSource(source), "output folder not found",
                                                        "output folder cannot be written");
                    if (!problem.empty())
                        result->byFile.emplace(source, std::move(problem));
                }
            }
            catch (...)
            {
                result->everyFile = "unexpected error";
            }
        },
        [this, batch, result] {
            // A batch that was cancelled meanwhile has ended already.
            if (batch->serial != m_nBatchSerial || !m_bConverting)
                return;
            m_pBatch = batch;
            std::vector<std::string> kept;
            for (const std::string& source : m_pendingFiles)
            {
                const auto failed = result->byFile.find(source);
                if (!result->everyFile.empty())
                    SetFileStatus(source, res::FailedStatus(result->everyFile));
                else if (failed != result->byFile.end())
                    SetFileStatus(source, res::FailedStatus(failed->second));
                else
                    kept.push_back(source);
            }
            m_pendingFiles = std::move(kept);
            StartNextFile();
        });
}

void CConversionController::StartNextFile()
{
    if (m_pendingFiles.empty())
    {
        m_bConverting = false;
        m_pBatch.reset();
        NotifyIfIdle();
        return;
    }
    if (m_bCancel)
        return;

    auto job = std::make_shared<FileJob>();
    job->batchSerial = m_nBatchSerial;
    job->decodeSerial = ++m_nLastDecodeSerial;
    job->source = m_pendingFiles.front();
    if (const auto subfolder = m_pendingSubfolders.find(job->source); subfolder != m_pendingSubfolders.end())
        job->subfolder = subfolder->second;
    m_pCurrentJob = job;

    auto failure = std::make_shared<std::optional<FileFailure>>();
    OnGraphThread([this, job, batch = m_pBatch, failure] { *failure = PrepareAndStartDecode(job, *batch); },
                  [this, job, failure] { OnDecodeStarted(job, *failure); });
}

std::optional<FileFailure> CConversionController::PrepareAndStartDecode(const std::shared_ptr<FileJob>& pJob,
                                                                        const Batch& batch)
{
    FileJob& job = *pJob;
    // Graph thread.
    using Stage = FileFailure::Stage;
    std::optional<FileFailure> failure = Guarded(Stage::Output, [&]() -> std::optional<FileFailure> {
        if (job.cancel)
            return std::nullopt;
        job.settings.emplace();
        batch.settingsOverride.ApplyTo(*job.settings);
        job.outputPath = batch.outputs->Claim(MakeOutputFilePath(job.source, *job.settings, job.subfolder));
        std::string reason;
        if (!job.subfolder.empty() && !CreateOutputFolder(job.outputPath, reason))
            return Failure(Stage::Output, reason);
        job.output = CPendingOutput::Create(job.outputPath, reason);
        if (!job.output)
            return Failure(Stage::Output, reason.empty() ? "cannot create output file" : reason);
        if (!MakeTempFilePath(TempFileList(), job.wavFile))
            return Failure(Stage::Decode, "cannot make a temporary file");

        const graph::HRESULT built = convert::BuildDecodeGraph(job.wavFile, m_pGraph.get(), job.source, &reason);
        // A cancel that came while the source was opened finds the graph
        // built but not running: it is emptied here, never run.
        if (graph::Failed(built) || job.cancel)
        {
            convert::EmptyGraph(m_pGraph.get());
            if (job.cancel)
                return std::nullopt;
            return Failure(Stage::Decode, reason.empty() ? "cannot decode" : reason);
        }

        m_nGraphDecodeSerial = job.decodeSerial;
        // Called on the graph's streaming thread: only queue the event.
        auto notify = [host = &m_host, self = m_weakSelf, weakJob = std::weak_ptr<FileJob>(pJob)] {
            host->PostToUiThread([self, weakJob] {
                const auto controller = self.lock();
                const auto job = weakJob.lock();
                if (controller && job)
                    (*controller)->OnGraphNotify(job);
            });
        };
        if (graph::Failed(convert::RunDecodeGraph(m_pGraph.get(), notify)))
        {
            m_nGraphDecodeSerial = 0;
            convert::EmptyGraph(m_pGraph.get());
            return Failure(Stage::Decode, "cannot start decoding");
        }
        return std::nullopt;
    });
    if (failure || job.cancel)
        job.ReleaseFiles();
    return failure;
}

void CConversionController::OnDecodeStarted(const std::shared_ptr<FileJob>& job,
                                            const std::optional<FileFailure>& failure)
{
    if (!IsCurrent(job))
        return;
    if (failure)
    {
        FinishFile(job->source, res::FailedStatus(failure->reason));
        return;
    }
    SetFileStatus(job->source, res::kStatusDecoding);
    job->decodeAnnounced = true;
    for (; job->deferredNotifies > 0; --job->deferredNotifies)
        OnGraphNotify(job);
}

void CConversionController::OnGraphNotify(const std::shared_ptr<FileJob>& job)
{
    // An event of a decode that was cancelled or has already ended.
    if (!IsCurrent(job))
        return;
    if (!job->decodeAnnounced)
    {
        ++job->deferredNotifies;
        return;
    }

    struct Event
    {
        std::int32_t code = 0;
        std::string reason;
    };
    auto event = std::make_shared<Event>();
    OnGraphThread(
        [this, job, event] {
            if (m_nGraphDecodeSerial != job->decodeSerial || job->cancel)
                return;
            convert::ReadGraphEvent(m_pGraph.get(), event->code, &event->reason);
            if (event->code != graph::EC_COMPLETE && event->code != graph::EC_ERRORABORT &&
                event->code != graph::EC_USERABORT)
                return;
            // The file's turn in the graph is over: ReadGraphEvent has
            // stopped a completed graph, a failed one is stopped here, and
            // the source is closed either way.
            m_nGraphDecodeSerial = 0;
            convert::EmptyGraph(m_pGraph.get());
            if (event->code != graph::EC_COMPLETE)
                job->ReleaseFiles();
        },
        [this, job, event] {
            if (!IsCurrent(job))
                return;
            if (event->code == graph::EC_COMPLETE)
                StartEncodeThread(job);
            else if (event->code == graph::EC_ERRORABORT || event->code == graph::EC_USERABORT)
                FinishFile(job->source, res::FailedStatus(event->reason.empty() ? "cannot decode" : event->reason));
        });
}

void CConversionController::StartEncodeThread(const std::shared_ptr<FileJob>& job)
{
    job->encodeStarted = true;
    try
    {
        std::thread worker(EncodeThreadProc, job, m_pBatch, &m_host, m_weakSelf);
        m_workers.emplace_back(job, std::move(worker));
    }
    catch (const std::system_error&)
    {
        job->ReleaseFiles();
        FinishFile(job->source, res::FailedStatus("cannot start the encoder"));
    }
}

void CConversionController::EncodeThreadProc(std::shared_ptr<FileJob> job, std::shared_ptr<const Batch> batch,
                                             IConversionHost* host, std::weak_ptr<CConversionController*> self)
{
    if (job->cancel)
    {
        job->cancelled = true;
    }
    else
    {
        host->PostToUiThread([self, job] {
            const auto controller = self.lock();
            if (controller && (*controller)->IsCurrent(job))
                (*controller)->SetFileStatus(job->source, res::kStatusEncoding);
        });
        job->failure = Guarded(FileFailure::Stage::Encode, [&] { return EncodeAndCommit(*job, *batch, *host); });
    }
    job->ReleaseFiles();
    // Nothing escapes this thread: whatever happened, the UI thread hears of
    // the end of this job exactly once, as this thread's last act.
    host->PostToUiThread([self, job] {
        if (const auto controller = self.lock())
            (*controller)->OnEncodeEnded(job);
    });
}

std::optional<FileFailure> CConversionController::CopyTagsIfWanted(const FileJob& job)
{
    // The finished output, before it is committed, is where the source's tags
    // go; by default an output carries no tag.
    if (job.settings->m_nCopyTags == 0)
        return std::nullopt;
    const TagCopyResult copied = CopyTags(job.source, job.output->Path());
    if (copied.failure)
        return Failure(FileFailure::Stage::Output, failure::Text(*copied.failure));
    return std::nullopt;
}

std::optional<FileFailure> CConversionController::EncodeAndCommit(FileJob& job, const Batch& batch,
                                                                  IConversionHost& host)
{
    // Encode worker thread.
    using Stage = FileFailure::Stage;
    std::string reason;
    {
        CWavMapping wav;
        if (!wav.Open(job.wavFile, reason))
            return Failure(Stage::Decode, reason);

        Mp3EncoderParams params;
        params.m_dwSampleRate = wav.SampleRate();
        params.m_dwBitrate = static_cast<std::uint32_t>(job.settings->m_nBps);
        params.m_nChannels = wav.Channels();
        params.m_nThreads = job.settings->m_nEncodeThreads;
        params.m_pProgressDlg = &host.GetProgressView();
        params.m_pbCancel = &job.cancel;
        params.m_libraryPath = batch.encoderLibrary;
        CMp3Encoder encoder(job.output->Path(), std::move(params));

        const bool encoded = encoder.Encode(wav.PcmData(), wav.PcmBytes());
        if (job.cancel)
        {
            job.cancelled = true;
            return std::nullopt;
        }
        if (!encoded)
            return Failure(Stage::Encode, encoder.LastError().empty() ? "cannot write output" : encoder.LastError());
    }

    if (auto failure = CopyTagsIfWanted(job))
        return failure;
    if (job.cancel)
    {
        job.cancelled = true;
        return std::nullopt;
    }

    // A file that appeared at the claimed name since the claim is kept, as
    // any file there before the batch is: the output takes the next free
    // name. The bound only guards against a folder that keeps filling.
    const bool replace = job.settings->m_nReplaceExisting != 0;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        switch (job.output->Commit(job.outputPath, replace, reason))
        {
        case CPendingOutput::CommitResult::Committed:
            batch.outputs->MarkWritten(job.outputPath);
            return std::nullopt;
        case CPendingOutput::CommitResult::Exists:
            job.outputPath = batch.outputs->Claim(job.outputPath);
            break;
        case CPendingOutput::CommitResult::Failed:
            return Failure(Stage::Output, reason.empty() ? "cannot write output" : reason);
        }
    }
    return Failure(Stage::Output, "no free output name");
}

void CConversionController::OnEncodeEnded(const std::shared_ptr<FileJob>& job)
{
    // The worker posted this as its last act; joining it waits at most for
    // its return.
    auto worker =
        std::find_if(m_workers.begin(), m_workers.end(), [&job](const auto& entry) { return entry.first == job; });
    if (worker != m_workers.end())
    {
        if (worker->second.joinable())
            worker->second.join();
        m_workers.erase(worker);
    }

    if (IsCurrent(job) && !job->cancelled)
    {
        m_pCurrentJob.reset();
        FinishFile(job->source, job->failure ? res::FailedStatus(job->failure->reason) : res::kStatusDone);
    }
    NotifyIfIdle();
}

void CConversionController::FinishFile(const std::string& source, const std::string& status)
{
    m_pCurrentJob.reset();
    SetFileStatus(source, status);
    if (!m_pendingFiles.empty())
        m_pendingFiles.erase(m_pendingFiles.begin());
    StartNextFile();
}

void CConversionController::OnCancelConversion()
{
    m_bCancel = true;
    if (m_pCurrentJob)
    {
        m_pCurrentJob->cancel = true;
        StopDecode(m_pCurrentJob);
        m_pCurrentJob.reset();
    }
    m_bConverting = false;
    m_pBatch.reset();
    for (int row = 0; row < m_host.GetRowCount(); ++row)
    {
        const std::string status = m_host.GetRowStatus(row);
        if (status == res::kStatusEncoding || status == res::kStatusDecoding)
            m_host.SetRowStatus(row, res::kStatusWait);
    }
    NotifyIfIdle();
}

bool CConversionController::PrepareToClose()
{
    if (m_bConverting)
        OnCancelConversion();
    return IsIdle();
}

void CConversionController::StopDecode(const std::shared_ptr<FileJob>& job)
{
    OnGraphThread(
        [this, job] {
            if (m_nGraphDecodeSerial == job->decodeSerial)
            {
                // Stopping waits for the streaming thread and closes the
                // temporary file; what it wrote is of no use now.
                m_nGraphDecodeSerial = 0;
                convert::EmptyGraph(m_pGraph.get());
            }
            if (!job->encodeStarted)
                job->ReleaseFiles();
        },
        [] {});
}

void CConversionController::SetFileStatus(const std::string& path, const std::string& status)
{
    for (int row = 0; row < m_host.GetRowCount(); ++row)
    {
        if (m_host.GetRowPath(row) == path)
        {
            m_host.SetRowStatus(row, status);
            return;
        }
    }
}

bool CConversionController::IsCurrent(const std::shared_ptr<FileJob>& job) const
{
    return job && job == m_pCurrentJob && !job->cancel && m_bConverting && job->batchSerial == m_nBatchSerial;
}

void CConversionController::NotifyIfIdle()
{
    if (IsIdle())
        m_host.OnConversionIdle();
}
