/*
 * Takes one source file to a finished MP3 in two steps. PrepareFiles settles the settings, claims
 * an output name and makes the pending output and the temporary WAV. EncodeAndCommit needs both,
 * and a WAV filled in between: it encodes into the pending output, copies tags if wanted, waits
 * for the previous job's turn and commits. An empty StepResult means no failure, which covers a
 * cancelled job too; only `committed` tells that the output is in place.
 */
#include "convert/FileJob.h"

#include "convert/Mp3Encoder.h"
#include "convert/OutputNaming.h"
#include "convert/TagCopy.h"
#include "convert/WavFile.h"

#include <utility>

using failure::Reason;
using failure::Stage;

// Tests whether a value is present, not what it is: a bitrate or flag given as 0 still replaces
// the setting.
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

void CCommitTurn::Open()
{
    {
        // Set under the mutex so that a waiter between its test and its sleep cannot miss the
        // wake-up. The flag stays set, so a later Wait returns at once.
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
    }
    m_opened.notify_all();
}

void CCommitTurn::Wait()
{
    std::unique_lock lock(m_mutex);
    m_opened.wait(lock, [this] { return m_bOpen; });
}

FileJob::FileJob(std::uint64_t batchSerial, std::uint64_t decodeSerial, std::string source, std::string subfolder,
                 std::shared_ptr<CCommitTurn> previousTurn)
    : batchSerial(batchSerial), decodeSerial(decodeSerial), source(std::move(source)), subfolder(std::move(subfolder)),
      previousTurn(std::move(previousTurn))
{
}

void FileJob::ReleaseFiles()
{
    std::lock_guard lock(m_filesMutex);
    m_output.reset();
    m_wav.Reset();
}

StepResult FileJob::PrepareFiles(const ConversionBatch& batch)
{
    m_settings.emplace();
    batch.settingsOverride.ApplyTo(*m_settings);
    // The claim may differ from the name asked for, so everything after uses m_outputPath.
    m_outputPath = batch.outputs->Claim(MakeOutputFilePath(source, *m_settings, subfolder));
    if (!subfolder.empty())
        if (auto failed = CreateOutputFolder(m_outputPath))
            return FileFailure{Stage::Output, *failed};
    Reason reason = Reason::CannotCreateOutputFile;
    m_output = CPendingOutput::Create(m_outputPath, reason);
    if (!m_output)
        return FileFailure{Stage::Output, reason};
    if (!m_wav.Make())
        return FileFailure{Stage::Decode, Reason::CannotMakeTempFile};
    return std::nullopt;
}

StepResult FileJob::CopyTagsIfWanted() const
{
    // By default an output carries no tag.
    if (m_settings->m_nCopyTags == 0)
        return std::nullopt;
    if (auto failed = CopyTags(source, m_output->Path()))
        return FileFailure{Stage::Tags, *failed};
    return std::nullopt;
}

StepResult FileJob::EncodeAndCommit(const ConversionBatch& batch, IProgressView& progress)
{
    {
        CWavMapping wav;
        if (auto failed = wav.Open(m_wav.Path()))
            return FileFailure{Stage::Decode, *failed};

        Mp3EncoderParams params;
        params.m_dwSampleRate = wav.SampleRate();
        params.m_dwBitrate = static_cast<std::uint32_t>(m_settings->m_nBps);
        params.m_nChannels = wav.Channels();
        params.m_nThreads = m_settings->m_nEncodeThreads;
        params.m_pProgressDlg = &progress;
        params.m_pbCancel = &cancel;
        params.m_libraryPath = batch.encoderLibrary;
        CMp3Encoder encoder(m_output->Path(), std::move(params));

        const bool encoded = encoder.Encode(wav.PcmData(), wav.PcmBytes());
        // Looked at before `encoded`, since a cancelled encode can return true with only part of
        // the music written.
        if (cancel)
            return std::nullopt;
        if (!encoded)
            return FileFailure{Stage::Encode, encoder.LastFailure().value_or(Reason::CannotWriteOutput)};
    }

    if (auto failed = CopyTagsIfWanted())
        return failed;
    // Outputs are committed in list order.
    if (previousTurn)
        previousTurn->Wait();
    // Cancel may have come during the wait. This is the last look at it: from here the commit runs
    // to its end.
    if (cancel)
        return std::nullopt;

    // A file that appeared at the claimed name since the claim is kept, as
    // any file there before the batch is: the output takes the next free
    // name. The bound only guards against a folder that keeps filling.
    const bool replace = m_settings->m_nReplaceExisting != 0;
    Reason reason = Reason::CannotWriteOutput;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        switch (m_output->Commit(m_outputPath, replace, reason))
        {
        case CPendingOutput::CommitResult::Committed:
            batch.outputs->MarkWritten(m_outputPath);
            committed = true;
            return std::nullopt;
        case CPendingOutput::CommitResult::Exists:
            // Each retry claims from the name just refused: after two Exists answers the third
            // attempt uses the second new claim, and that is the name marked as written.
            m_outputPath = batch.outputs->Claim(m_outputPath);
            break;
        case CPendingOutput::CommitResult::Failed:
            return FileFailure{Stage::Output, reason};
        }
    }
    return FileFailure{Stage::Output, Reason::NoFreeOutputName};
}
