#include "convert/batch/ConversionController.h"

#include "convert/batch/PreFlight.h"
#include "convert/batch/SharedProgressView.h"
#include "convert/batch/TaskQueue.h"
#include "convert/decode/DecodeGraph.h"

#include <algorithm>
#include <system_error>

using failure::Reason;
using failure::Stage;

CConversionController::CConversionController(IConversionRows& rows, IConversionServices& services)
    : m_rows(rows), m_services(services), m_self(std::make_shared<CConversionController*>(this)), m_weakSelf(m_self),
      m_pGraph(graph::FilterGraph::Create()), m_pGraphThread(std::make_unique<CGraphThread>())
{
}

CConversionController::~CConversionController()
{
    // The program closes through PrepareToClose() and waits for idle; this is
    // the last line of defence, so that no thread outlives what it uses.
    // Results that come back after this point find no controller.
    m_self.reset();
    for (const UnderWay& file : m_underWay)
    {
        file.job->cancel = true;
        file.job->turn->Open();
    }
    for (auto& [job, thread] : m_workers)
    {
        job->cancel = true;
        job->turn->Open();
    }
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

void CConversionController::OnGraphThread(Stage stage, std::function<void()> work,
                                          std::function<void(const StepResult&)> done)
{
    ++m_nGraphTasks;
    m_pGraphThread->Post(
        [stage, work = std::move(work), done = std::move(done), services = &m_services, self = m_weakSelf]() mutable {
            // Nothing may end this thread; what escapes the work is its failure.
            StepResult escaped = Guarded(stage, [&]() -> StepResult {
                work();
                return std::nullopt;
            });
            services->PostToUiThread([done = std::move(done), escaped = std::move(escaped), self = std::move(self)] {
                const auto controller = self.lock();
                if (!controller)
                    return;
                --(*controller)->m_nGraphTasks;
                done(escaped);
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
    for (int row = 0; row < m_rows.GetRowCount(); ++row)
    {
        m_pendingFiles.push_back(m_rows.GetRowPath(row));
        std::string subfolder = m_rows.GetRowSubfolder(row);
        if (!subfolder.empty())
            m_pendingSubfolders[m_pendingFiles.back()] = std::move(subfolder);
    }
    ++m_nBatchSerial;
    m_bConverting = true;
    m_pProgress = std::make_shared<CSharedProgressView>(m_services.GetProgressView());
    if (m_pendingFiles.empty())
        StartNextFile();
    else
        StartPreFlight();
}

void CConversionController::StartPreFlight()
{
    auto batch = std::make_shared<ConversionBatch>();
    batch->serial = m_nBatchSerial;
    batch->settingsOverride = m_settingsOverride;
    batch->encoderLibrary = m_encoderLibrary;
    auto result = std::make_shared<PreFlightResult>();

    OnGraphThread(
        Stage::Check, [batch, result, sources = m_pendingFiles] { *result = CheckBeforeBatch(*batch, sources); },
        [this, batch, result](const StepResult& escaped) {
            // A batch that was cancelled meanwhile has ended already.
            if (batch->serial != m_nBatchSerial || !m_bConverting)
                return;
            if (escaped)
                result->everyFile = escaped;
            m_pBatch = batch;
            std::vector<std::string> kept;
            for (const std::string& source : m_pendingFiles)
            {
                const auto failed = result->byFile.find(source);
                if (result->everyFile)
                    MarkFailed(source, *result->everyFile);
                else if (failed != result->byFile.end())
                    MarkFailed(source, failed->second);
                else
                    kept.push_back(source);
            }
            m_pendingFiles = std::move(kept);
            StartNextFile();
        });
}

void CConversionController::StartNextFile()
{
    if (m_bCancel)
        return;
    if (m_pendingFiles.empty() && m_underWay.empty())
    {
        m_bConverting = false;
        m_pBatch.reset();
        m_pProgress.reset();
        NotifyIfIdle();
        return;
    }
    // One file encoding per core, and the one the graph decodes.
    const auto working =
        std::count_if(m_underWay.begin(), m_underWay.end(), [](const UnderWay& file) { return !file.ended; });
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    if (m_pDecodingJob || m_pendingFiles.empty() || working > static_cast<std::ptrdiff_t>(cores))
        return;

    const std::string source = m_pendingFiles.front();
    m_pendingFiles.erase(m_pendingFiles.begin());
    const auto subfolder = m_pendingSubfolders.find(source);
    auto job = std::make_shared<FileJob>(m_nBatchSerial, ++m_nLastDecodeSerial, source,
                                         subfolder == m_pendingSubfolders.end() ? std::string() : subfolder->second,
                                         m_underWay.empty() ? nullptr : m_underWay.back().job->turn);
    m_underWay.push_back(UnderWay{job, false, std::nullopt});
    m_pDecodingJob = job;

    auto failure = std::make_shared<StepResult>();
    OnGraphThread(
        Stage::Output, [this, job, batch = m_pBatch, failure] { *failure = PrepareAndStartDecode(job, *batch); },
        [this, job, failure](const StepResult& escaped) {
            // A step that threw may have left the graph built and the
            // files held.
            if (escaped)
                StopDecode(job);
            OnDecodeStarted(job, escaped ? escaped : *failure);
        });
}

StepResult CConversionController::PrepareAndStartDecode(const std::shared_ptr<FileJob>& pJob,
                                                        const ConversionBatch& batch)
{
    FileJob& job = *pJob;
    // What throws on the way is the step's failure (OnGraphThread).
    StepResult failure = [&]() -> StepResult {
        if (job.cancel)
            return std::nullopt;
        if (auto failed = job.PrepareFiles(batch))
            return failed;
        if (job.upToDate)
            return std::nullopt;

        failure::Reason reason = Reason::CannotDecode;
        const graph::HRESULT built = convert::BuildDecodeGraph(job.WavPath(), m_pGraph.get(), job.source, &reason);
        // A cancel that came while the source was opened finds the graph
        // built but not running: it is emptied here, never run.
        if (graph::Failed(built) || job.cancel)
        {
            convert::EmptyGraph(m_pGraph.get());
            if (job.cancel)
                return std::nullopt;
            return FileFailure{Stage::Decode, reason};
        }
        // Refused before a byte is written, rather than when the folder
        // fills up hours later.
        if (auto noRoom = convert::CheckTempSpace(m_pGraph.get(), job.WavPath(), job.source))
        {
            convert::EmptyGraph(m_pGraph.get());
            return FileFailure{Stage::Decode, *noRoom};
        }

        m_nGraphDecodeSerial = job.decodeSerial;
        // Called on the graph's streaming thread: only queue the event.
        auto notify = [services = &m_services, self = m_weakSelf, weakJob = std::weak_ptr<FileJob>(pJob)] {
            services->PostToUiThread([self, weakJob] {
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
            return FileFailure{Stage::Decode, Reason::CannotStartDecode};
        }
        return std::nullopt;
    }();
    if (failure || job.cancel)
        job.ReleaseFiles();
    return failure;
}

void CConversionController::OnDecodeStarted(const std::shared_ptr<FileJob>& job, const StepResult& failure)
{
    if (!IsDecoding(job))
        return;
    if (failure || job->upToDate)
    {
        m_pDecodingJob.reset();
        FinishFile(job, failure, RowState::Step::UpToDate);
        return;
    }
    SetFileState(job->source, {RowState::Step::Decoding});
    job->decodeAnnounced = true;
    for (; job->deferredNotifies > 0; --job->deferredNotifies)
        OnGraphNotify(job);
}

void CConversionController::OnGraphNotify(const std::shared_ptr<FileJob>& job)
{
    // An event of a decode that was cancelled or has already ended.
    if (!IsDecoding(job))
        return;
    if (!job->decodeAnnounced)
    {
        ++job->deferredNotifies;
        return;
    }

    struct Event
    {
        std::int32_t code = 0;
        // What a failed decode reports; ReadGraphEvent sets it only for an
        // error event.
        failure::Reason reason = failure::Reason::CannotDecode;
    };
    auto event = std::make_shared<Event>();
    OnGraphThread(
        Stage::Decode,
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
        [this, job, event](const StepResult& escaped) {
            if (!IsDecoding(job))
                return;
            if (escaped)
            {
                // The graph may hold the file still: it is stopped and its
                // files let go before the next file takes the graph.
                m_pDecodingJob.reset();
                StopDecode(job);
                FinishFile(job, escaped);
            }
            else if (event->code == graph::EC_COMPLETE)
            {
                m_pDecodingJob.reset();
                StartEncodeThread(job);
                StartNextFile();
            }
            else if (event->code == graph::EC_ERRORABORT || event->code == graph::EC_USERABORT)
            {
                m_pDecodingJob.reset();
                FinishFile(job, FileFailure{Stage::Decode, event->reason});
            }
        });
}

void CConversionController::StartEncodeThread(const std::shared_ptr<FileJob>& job)
{
    job->encodeStarted = true;
    try
    {
        std::thread worker(EncodeThreadProc, job, m_pBatch, &m_services, m_weakSelf, m_pProgress);
        m_workers.emplace_back(job, std::move(worker));
    }
    catch (const std::system_error&)
    {
        job->ReleaseFiles();
        FinishFile(job, FileFailure{Stage::Encode, Reason::UnexpectedError});
    }
}

void CConversionController::EncodeThreadProc(std::shared_ptr<FileJob> job, std::shared_ptr<const ConversionBatch> batch,
                                             IConversionServices* services, std::weak_ptr<CConversionController*> self,
                                             std::shared_ptr<CSharedProgressView> progress)
{
    if (!job->cancel)
    {
        const auto show = [services, self, job](RowState::Step step) {
            services->PostToUiThread([self, job, step] {
                const auto controller = self.lock();
                if (controller && (*controller)->IsUnderWay(job))
                    (*controller)->SetFileState(job->source, {step});
            });
        };
        show(RowState::Step::Encoding);
        job->failure = Guarded(Stage::Encode, [&] {
            const auto view = progress->ViewForOneEncode();
            return job->EncodeAndCommit(*batch, *view, [&] { show(RowState::Step::Checking); });
        });
    }
    job->ReleaseFiles();
    // Nothing escapes this thread: whatever happened, the UI thread hears of
    // the end of this job exactly once, and only then may the next file
    // commit, so that rows end in list order.
    services->PostToUiThread([self, job] {
        if (const auto controller = self.lock())
            (*controller)->OnEncodeEnded(job);
    });
    job->turn->Open();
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

    // A job that was cancelled is no longer under way; its output may have
    // been committed all the same, just before Cancel.
    if (IsUnderWay(job))
        FinishFile(job, job->failure, job->upToDate ? RowState::Step::UpToDate : RowState::Step::Done);
    else if (job->committed && job->batchSerial == m_nBatchSerial)
        MarkDone(*job, RowState::Step::Done);
    NotifyIfIdle();
}

void CConversionController::FinishFile(const std::shared_ptr<FileJob>& job, const StepResult& failure,
                                       RowState::Step done)
{
    job->turn->Open();
    for (UnderWay& file : m_underWay)
        if (file.job == job)
        {
            file.ended = true;
            file.failure = failure;
            file.done = done;
        }
    while (!m_underWay.empty() && m_underWay.front().ended)
    {
        const UnderWay& file = m_underWay.front();
        if (file.failure)
            MarkFailed(file.job->source, *file.failure);
        else
            MarkDone(*file.job, file.done);
        m_underWay.erase(m_underWay.begin());
    }
    StartNextFile();
}

void CConversionController::MarkDone(const FileJob& job, RowState::Step done)
{
    const int row = SetFileState(job.source, {done});
    if (row >= 0 && !job.TagsLeftOut().empty())
        m_rows.OnRowTagsLeftOut(row, job.TagsLeftOut());
    if (row >= 0 && job.DateKeptInstead())
        m_rows.OnRowDateNotKept(row, *job.DateKeptInstead());
}

void CConversionController::MarkFailed(const std::string& source, const FileFailure& failure)
{
    SetFileState(source, RowState::Failed(failure));
}

void CConversionController::OnCancelConversion()
{
    m_bCancel = true;
    for (const UnderWay& file : m_underWay)
    {
        file.job->cancel = true;
        file.job->turn->Open();
        // A file that ended while an earlier one still ran keeps its outcome.
        if (file.ended && file.failure)
            MarkFailed(file.job->source, *file.failure);
        else if (file.ended)
            MarkDone(*file.job, file.done);
    }
    if (m_pDecodingJob)
        StopDecode(m_pDecodingJob);
    m_pDecodingJob.reset();
    m_underWay.clear();
    m_bConverting = false;
    m_pBatch.reset();
    m_pProgress.reset();
    for (int row = 0; row < m_rows.GetRowCount(); ++row)
    {
        if (m_rows.GetRowState(row).IsUnderWay())
            m_rows.SetRowState(row, {RowState::Step::Cancelled});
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
        Stage::Decode,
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
        [](const StepResult&) {});
}

int CConversionController::SetFileState(const std::string& path, const RowState& state)
{
    for (int row = 0; row < m_rows.GetRowCount(); ++row)
    {
        if (m_rows.GetRowPath(row) == path)
        {
            m_rows.SetRowState(row, state);
            return row;
        }
    }
    return -1;
}

bool CConversionController::IsUnderWay(const std::shared_ptr<FileJob>& job) const
{
    return job && !job->cancel && m_bConverting && job->batchSerial == m_nBatchSerial &&
           std::any_of(m_underWay.begin(), m_underWay.end(), [&job](const UnderWay& file) { return file.job == job; });
}

bool CConversionController::IsDecoding(const std::shared_ptr<FileJob>& job) const
{
    return job && job == m_pDecodingJob && IsUnderWay(job);
}

void CConversionController::NotifyIfIdle()
{
    if (IsIdle())
        m_services.OnConversionIdle();
}
