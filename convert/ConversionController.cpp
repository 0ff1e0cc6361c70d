#include "convert/ConversionController.h"

#include "convert/DecodeGraph.h"
#include "convert/Mp3Encoder.h"
#include "convert/TempFiles.h"
#include "convert/WavFile.h"
#include "settings/OutputSettings.h"

#include <algorithm>
#include <exception>
#include <system_error>

std::string FailedStatus(const std::string& reason)
{
    return std::string(kStatusFailed) + ": " + reason;
}

void SettingsOverride::ApplyTo(OutputSettings& settings) const
{
    if (bps)
        settings.m_nBps = *bps;
    if (folderChoose)
        settings.m_nFolderChoose = *folderChoose;
    if (specFolder)
        settings.m_strSpecFolder = *specFolder;
    if (encodeThreads)
        settings.m_nEncodeThreads = *encodeThreads;
}

// One file's encode, handed to its worker. The worker writes the result
// fields before it posts its end to the UI thread, which reads them after.
struct CConversionController::EncodeJob
{
    CConversionController* controller = nullptr;
    std::uint64_t batchSerial = 0;
    std::string source;
    std::string wavFile;
    std::string mp3File;
    SettingsOverride settingsOverride;
    std::filesystem::path encoderLibrary;
    // Raised by Cancel (or by closing); never lowered.
    std::atomic<bool> cancel{false};

    // Results.
    bool cancelled = false;
    std::string status;
};

CConversionController::CConversionController(IConversionHost& host)
    : m_host(host), m_pGraph(graph::FilterGraph::Create())
{
}

CConversionController::~CConversionController()
{
    // The host closes through PrepareToClose() and waits for idle; this is
    // the last line of defence, so that no worker outlives what it uses.
    StopDecode();
    if (m_pGraph)
        m_pGraph->SetNotifyTarget(nullptr);
    for (auto& [job, thread] : m_workers)
    {
        job->cancel = true;
        if (thread.joinable())
            thread.join();
    }
}

void CConversionController::OnConvertAll()
{
    if (m_bConverting)
        return;
    m_bCancel = false;
    m_pendingFiles.clear();
    for (int row = 0; row < m_host.GetRowCount(); ++row)
        m_pendingFiles.push_back(m_host.GetRowPath(row));
    m_pBatchOutputs = std::make_unique<CBatchOutputPaths>(m_pendingFiles);
    ++m_nBatchSerial;
    m_bConverting = true;
    StartNextFile();
}

void CConversionController::StartNextFile()
{
    // A file that fails before its decode runs ends its turn here and the
    // next one is tried, so this loops instead of waiting for an event.
    for (;;)
    {
        if (m_pendingFiles.empty())
        {
            m_bConverting = false;
            m_pBatchOutputs.reset();
            NotifyIfIdle();
            return;
        }
        if (m_bCancel)
            return;

        const std::string source = m_pendingFiles.front();
        std::string tempFile;
        if (!MakeTempFilePath(TempFileList(), tempFile))
        {
            SetFileStatus(source, FailedStatus("cannot make a temporary file"));
            m_pendingFiles.erase(m_pendingFiles.begin());
            continue;
        }
        m_strTempFile = tempFile;

        std::string reason;
        if (graph::Failed(convert::BuildDecodeGraph(m_strTempFile, m_pGraph.get(), source, &reason)))
        {
            DeleteTempFile(TempFileList(), m_strTempFile);
            SetFileStatus(source, FailedStatus(reason.empty() ? "cannot decode" : reason));
            m_pendingFiles.erase(m_pendingFiles.begin());
            continue;
        }

        const std::uint64_t serial = ++m_nLastDecodeSerial;
        m_nDecodeSerial = serial;
        // Called on the graph's streaming thread: only queue the event.
        auto notify = [this, serial] { m_host.PostToUiThread([this, serial] { OnGraphNotify(serial); }); };
        if (graph::Failed(convert::RunDecodeGraph(m_pGraph.get(), notify)))
        {
            m_nDecodeSerial = 0;
            StopDecode();
            DeleteTempFile(TempFileList(), m_strTempFile);
            SetFileStatus(source, FailedStatus("cannot start decoding"));
            m_pendingFiles.erase(m_pendingFiles.begin());
            continue;
        }
        SetFileStatus(source, kStatusDecoding);
        return;
    }
}

void CConversionController::OnGraphNotify(std::uint64_t decodeSerial)
{
    // An event of a decode that was cancelled or has already ended.
    if (decodeSerial != m_nDecodeSerial || !m_bConverting)
        return;

    std::int32_t code = 0;
    std::string reason;
    convert::ReadGraphEvent(m_pGraph.get(), code, &reason);
    if (code == graph::EC_COMPLETE)
    {
        m_nDecodeSerial = 0;
        convert::StopGraph(m_pGraph.get());
        if (m_pendingFiles.empty())
            return;
        StartEncodeThread(m_strTempFile, m_pendingFiles.front());
    }
    else if (code == graph::EC_ERRORABORT || code == graph::EC_USERABORT)
    {
        m_nDecodeSerial = 0;
        convert::StopGraph(m_pGraph.get());
        DeleteTempFile(TempFileList(), m_strTempFile);
        FinishFile(m_pendingFiles.front(), FailedStatus(reason.empty() ? "cannot decode" : reason));
    }
}

void CConversionController::StartEncodeThread(const std::string& wavFile, const std::string& sourceFile)
{
    std::string mp3File;
    {
        OutputSettings settings;
        m_settingsOverride.ApplyTo(settings);
        mp3File = MakeOutputFilePath(sourceFile, settings);
    }
    m_strWavFile = wavFile;
    m_strMp3File = m_pBatchOutputs ? m_pBatchOutputs->Claim(mp3File) : mp3File;

    auto job = std::make_shared<EncodeJob>();
    job->controller = this;
    job->batchSerial = m_nBatchSerial;
    job->source = sourceFile;
    job->wavFile = m_strWavFile;
    job->mp3File = m_strMp3File;
    job->settingsOverride = m_settingsOverride;
    job->encoderLibrary = m_encoderLibrary;

    m_workers.reserve(m_workers.size() + 1);
    try
    {
        std::thread worker(EncodeThreadProc, job, &m_host);
        m_workers.emplace_back(job, std::move(worker));
    }
    catch (const std::system_error&)
    {
        DeleteTempFile(TempFileList(), m_strWavFile);
        FinishFile(sourceFile, FailedStatus("cannot start the encoder"));
        return;
    }
    m_pCurrentJob = job;
}

void CConversionController::EncodeThreadProc(std::shared_ptr<EncodeJob> job, IConversionHost* host)
{
    // Nothing escapes this thread: whatever happens, the UI thread hears of
    // the end of this job exactly once.
    try
    {
        if (job->cancel)
        {
            job->cancelled = true;
        }
        else
        {
            host->PostToUiThread([job] {
                CConversionController* self = job->controller;
                if (job->batchSerial == self->m_nBatchSerial && self->m_bConverting && !job->cancel)
                    self->SetFileStatus(job->source, kStatusEncoding);
            });

            CWavMapping wav;
            std::string reason;
            if (!wav.Open(job->wavFile, reason))
            {
                job->status = FailedStatus(reason);
            }
            else
            {
                OutputSettings settings;
                job->settingsOverride.ApplyTo(settings);
                Mp3EncoderParams params;
                params.m_dwSampleRate = wav.SampleRate();
                params.m_dwBitrate = static_cast<std::uint32_t>(settings.m_nBps);
                params.m_nChannels = wav.Channels();
                params.m_nThreads = settings.m_nEncodeThreads;
                params.m_pProgressDlg = &host->GetProgressView();
                params.m_pbCancel = &job->cancel;
                params.m_libraryPath = job->encoderLibrary;
                CMp3Encoder encoder(job->mp3File, std::move(params));

                const bool encoded = encoder.Encode(wav.PcmData(), wav.PcmBytes());
                if (job->cancel)
                    job->cancelled = true;
                else if (!encoded)
                    job->status = FailedStatus(encoder.LastError().empty() ? "cannot write output" : encoder.LastError());
                else
                    job->status = kStatusDone;
            }
        }
    }
    catch (const std::exception& e)
    {
        job->status = FailedStatus(e.what());
    }
    catch (...)
    {
        job->status = FailedStatus("unexpected error");
    }
    host->PostToUiThread([job] { job->controller->OnEncodeEnded(job); });
}

void CConversionController::OnEncodeEnded(const std::shared_ptr<EncodeJob>& job)
{
    // The worker posted this as its last act; joining it waits at most for
    // its return.
    auto worker = std::find_if(m_workers.begin(), m_workers.end(),
                               [&job](const auto& entry) { return entry.first == job; });
    if (worker != m_workers.end())
    {
        if (worker->second.joinable())
            worker->second.join();
        m_workers.erase(worker);
    }
    if (m_pCurrentJob == job)
        m_pCurrentJob.reset();
    DeleteTempFile(TempFileList(), job->wavFile);

    const bool ours = job->batchSerial == m_nBatchSerial && m_bConverting;
    if (ours && !job->cancelled && !m_pendingFiles.empty())
        FinishFile(job->source, job->status);
    NotifyIfIdle();
}

void CConversionController::FinishFile(const std::string& source, const std::string& status)
{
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
        m_pCurrentJob.reset();
    }
    StopDecode();
    m_bConverting = false;
    m_pBatchOutputs.reset();
    for (int row = 0; row < m_host.GetRowCount(); ++row)
    {
        const std::string status = m_host.GetRowStatus(row);
        if (status == kStatusEncoding || status == kStatusDecoding)
            m_host.SetRowStatus(row, kStatusWait);
    }
    NotifyIfIdle();
}

bool CConversionController::PrepareToClose()
{
    if (m_bConverting)
        OnCancelConversion();
    StopDecode();
    return IsIdle();
}

void CConversionController::StopDecode()
{
    convert::StopGraph(m_pGraph.get());
    if (m_nDecodeSerial != 0)
    {
        // The graph has closed the file; what it wrote is of no use now.
        m_nDecodeSerial = 0;
        DeleteTempFile(TempFileList(), m_strTempFile);
    }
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

void CConversionController::NotifyIfIdle()
{
    if (IsIdle())
        m_host.OnConversionIdle();
}
