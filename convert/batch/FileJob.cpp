#include "convert/batch/FileJob.h"

#include "convert/encode/Mp3Check.h"
#include "convert/encode/Mp3Encoder.h"
#include "convert/output/OutputNaming.h"
#include "convert/tags/TagCopy.h"
#include "convert/decode/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

using failure::Reason;
using failure::Stage;

void SettingsOverride::ApplyTo(OutputSettings& settings) const
{
    if (bps)
        settings.m_nBps = *bps;
    if (folderChoose)
        settings.m_nFolderChoose = *folderChoose;
    if (specFolder)
        settings.m_strSpecFolder = *specFolder;
    if (existingFiles)
        settings.m_nExistingFiles = *existingFiles;
    if (copyTags)
        settings.m_nCopyTags = *copyTags;
    if (keepDates)
        settings.m_nKeepDates = *keepDates;
    if (portableNames)
        settings.m_nPortableNames = *portableNames;
    if (checkOutputs)
        settings.m_nCheckOutputs = *checkOutputs;
    if (encodeThreads)
        settings.m_nEncodeThreads = *encodeThreads;
}

OutputSettings SettingsOverride::Load() const
{
    OutputSettings settings = specFolder ? OutputSettings(*specFolder) : OutputSettings();
    ApplyTo(settings);
    return settings;
}

void CCommitTurn::Open()
{
    {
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
    m_settings.emplace(batch.settingsOverride.Load());
    m_wantedPath = MakeOutputFilePath(source, *m_settings, subfolder);
    const CBatchOutputPaths::OutputClaim claim = batch.outputs->ClaimFor(source, m_wantedPath);
    if (claim.upToDate)
    {
        upToDate = true;
        return std::nullopt;
    }
    m_outputPath = claim.path;
    m_bReplace = claim.replace;
    if (auto problem = OutputNameProblem(m_outputPath))
        return FileFailure{Stage::Output, *problem};
    if (!subfolder.empty())
        if (auto failed = CreateOutputFolder(m_outputPath))
            return FileFailure{Stage::Output, *failed};
    Reason reason = Reason::CannotCreateOutputFile;
    m_output = CPendingOutput::Create(m_outputPath, reason);
    if (!m_output)
        return FileFailure{Stage::Output, reason};
    if (!m_wav.Make())
        return FileFailure{Stage::Decode, Reason::CannotMakeTempFile};
    // A source that cannot be looked at now fails in its decode, with the
    // decode's reason.
    m_sourceBefore = StateOf(source);
    return std::nullopt;
}

std::optional<FileJob::SourceState> FileJob::StateOf(const std::string& path)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return SourceState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

StepResult FileJob::CheckOutputIfWanted(std::uint64_t wavFrames, std::uint32_t wavSampleRate,
                                        const std::function<void()>& checking) const
{
    if (m_settings->m_nCheckOutputs == 0)
        return std::nullopt;
    checking();
    if (auto failed = CheckMp3Length(m_output->Path(), wavFrames, wavSampleRate, cancel))
        return FileFailure{Stage::Check, *failed};
    return std::nullopt;
}

StepResult FileJob::CopyTagsIfWanted()
{
    // By default an output carries no tag.
    if (m_settings->m_nCopyTags == 0)
        return std::nullopt;
    TagCopyResult copied = CopyTags(source, m_output->Path());
    if (copied.failure)
        return FileFailure{Stage::Tags, *copied.failure};
    m_tagsLeftOut = std::move(copied.leftOut);
    return std::nullopt;
}

StepResult FileJob::KeepDateIfWanted()
{
    if (m_settings->m_nKeepDates == 0)
        return std::nullopt;
    struct stat info
    {
    };
    if (stat(source.c_str(), &info) != 0)
        return FileFailure{Stage::Output, failure::ReasonForErrno(errno, failure::Target::Source)};
    // Both times are given as times: FUSE drivers of memory cards (fusefat,
    // exfat-fuse) drop the whole call when one of them is UTIME_OMIT.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (utimensat(AT_FDCWD, m_output->Path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return FileFailure{Stage::Output, failure::ReasonForErrno(errno, failure::Target::OutputFile)};
    // What the file system kept: FAT keeps 2-second steps, NTFS 100 ns, a
    // driver may keep nothing at all. The file is done all the same.
    struct stat kept
    {
    };
    if (lstat(m_output->Path().c_str(), &kept) != 0)
        return FileFailure{Stage::Output, failure::ReasonForErrno(errno, failure::Target::OutputFile)};
    if (kept.st_mtim.tv_sec != info.st_mtim.tv_sec || kept.st_mtim.tv_nsec != info.st_mtim.tv_nsec)
        m_dateKeptInstead = kept.st_mtim;
    return std::nullopt;
}

StepResult FileJob::EncodeAndCommit(const ConversionBatch& batch, IProgressView& progress,
                                    const std::function<void()>& checking)
{
    // The decode has ended: what it read must be the file it started on.
    if (m_sourceBefore && StateOf(source) != m_sourceBefore)
        return FileFailure{Stage::Decode, Reason::SourceChangedWhileRead};

    std::uint64_t wavFrames = 0;
    std::uint32_t wavSampleRate = 0;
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
        if (cancel)
            return std::nullopt;
        if (!encoded)
            return FileFailure{Stage::Encode, encoder.LastFailure().value_or(Reason::CannotWriteOutput)};
        wavFrames = wav.PcmBytes() / (2 * std::size_t{wav.Channels()});
        wavSampleRate = wav.SampleRate();
    }

    if (auto failed = CopyTagsIfWanted())
        return failed;
    if (cancel)
        return std::nullopt;
    // The output's bytes are final now: the disk takes them while they are
    // checked.
    m_output->StartSync();
    if (auto failed = CheckOutputIfWanted(wavFrames, wavSampleRate, checking))
        return failed;
    // After the check, whose reading may move the access time.
    if (auto failed = KeepDateIfWanted())
        return failed;
    // Outputs are committed in list order.
    if (previousTurn)
        previousTurn->Wait();
    if (cancel)
        return std::nullopt;

    // A file that appeared at the claimed name since the claim is kept, as
    // any file there before the batch is: the output takes the next free
    // name, numbered again from the unnumbered one (never "a (2) (2).mp3").
    // The bound only guards against a folder that keeps filling.
    Reason reason = Reason::CannotWriteOutput;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        // Never one of this batch's own outputs, whatever the choice: in a
        // folder that ignores case without our knowing, the name may have
        // come to reach the output of a source that differs only in case.
        if (m_bReplace && batch.outputs->HoldsWrittenOutput(m_outputPath))
        {
            m_outputPath = batch.outputs->Claim(m_wantedPath);
            continue;
        }
        switch (m_output->Commit(m_outputPath, m_bReplace, reason))
        {
        case CPendingOutput::CommitResult::Committed:
            batch.outputs->MarkWritten(m_outputPath);
            committed = true;
            return std::nullopt;
        case CPendingOutput::CommitResult::Exists:
            m_outputPath = batch.outputs->Claim(m_wantedPath);
            break;
        case CPendingOutput::CommitResult::Failed:
            return FileFailure{Stage::Output, reason};
        }
    }
    return FileFailure{Stage::Output, Reason::NoFreeOutputName};
}
