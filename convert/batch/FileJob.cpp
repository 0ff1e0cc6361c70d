#include "convert/batch/FileJob.h"

#include "convert/encode/Mp3Check.h"
#include "convert/encode/Mp3Encoder.h"
#include "convert/output/OutputNaming.h"
#include "convert/tags/TagCopy.h"
#include "convert/decode/SourceDigest.h"
#include "convert/decode/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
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
    // A source that cannot be looked at now fails in its decode, with the
    // decode's reason.
    m_sourceBefore = StateOf(source);
    m_identity.pathHash = HashSourcePath(source);
    if (m_sourceBefore)
    {
        m_identity.size = m_sourceBefore->size;
        m_identity.mtimeNs = m_sourceBefore->seconds * 1'000'000'000 + m_sourceBefore->nanoseconds;
    }
    m_identity.settings = AudioSettingsOf(*m_settings);
    const CBatchOutputPaths::OutputClaim claim = batch.outputs->ClaimFor(m_wantedPath, m_identity);
    if (claim.upToDate)
    {
        upToDate = true;
        return std::nullopt;
    }
    m_outputPath = claim.path;
    m_bReplace = claim.replace;
    m_bAdopt = claim.adopt;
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

SourceRecord FileJob::MakeRecord(std::uint8_t channels, std::uint64_t audioBytes) const
{
    SourceRecord record;
    record.pathHash = m_identity.pathHash;
    record.sourceSize = m_identity.size;
    record.sourceMtimeNs = m_identity.mtimeNs;
    // The decode read the source; a demux that fails now leaves the hash
    // empty, which no source's matches.
    record.audioHash = HashAudioPackets(source).value_or(Sha256{});
    record.settings = m_identity.settings;
    record.channels = channels;
    record.audioBytes = audioBytes;
    return record;
}

StepResult FileJob::WriteTag(std::uint8_t channels)
{
    // The encoder's output is the audio alone.
    struct stat info
    {
    };
    if (stat(m_output->Path().c_str(), &info) != 0)
        return FileFailure{Stage::Tags, failure::ReasonForErrno(errno, failure::Target::OutputFile)};
    const std::vector<OwnFrame> own = {
        {kSourceRecordOwner, EncodeSourceRecord(MakeRecord(channels, static_cast<std::uint64_t>(info.st_size)))}};

    if (m_settings->m_nCopyTags == 0)
    {
        if (auto failed = WriteOwnFrames(m_output->Path(), own))
            return FileFailure{Stage::Tags, *failed};
        return std::nullopt;
    }
    TagCopyResult copied = CopyTags(source, m_output->Path(), own);
    if (copied.failure)
        return FileFailure{Stage::Tags, *copied.failure};
    m_tagsLeftOut = std::move(copied.leftOut);
    return std::nullopt;
}

StepResult FileJob::AdoptEarlierOutput(const ConversionBatch& batch, std::uint64_t wavFrames,
                                       std::uint32_t wavSampleRate, std::uint8_t channels, bool& adopted)
{
    adopted = false;
    const std::optional<Mp3OnDisk> earlier = ReadMp3OnDisk(m_outputPath);
    const std::optional<DecodedLength> length =
        earlier ? DecodeMp3Length(m_outputPath, cancel) : std::optional<DecodedLength>();
    if (cancel)
        return std::nullopt;
    bool sameLength = false;
    if (length && length->sampleRate != 0 && wavSampleRate != 0)
    {
        // The encoder may have resampled: the WAV's length at the MP3's rate.
        const double frames = static_cast<double>(wavFrames) * length->sampleRate / wavSampleRate;
        sameLength = std::abs(frames - static_cast<double>(length->frames)) <= length->framesPerMpegFrame;
    }
    if (!sameLength)
    {
        // Not ours after all: it is kept, and the output takes a free name.
        m_outputPath = batch.outputs->Claim(m_wantedPath);
        m_bReplace = false;
        return std::nullopt;
    }
    const std::vector<OwnFrame> own = {
        {kSourceRecordOwner, EncodeSourceRecord(MakeRecord(channels, earlier->audioBytes))}};
    if (auto failed = CopyWithOwnFrames(m_outputPath, m_output->Path(), own))
        return FileFailure{Stage::Tags, *failed};
    // Read back: the record, and the whole audio behind it.
    const std::optional<Mp3OnDisk> copy = ReadMp3OnDisk(m_output->Path());
    if (!copy || !AudioIsWhole(*copy))
        return FileFailure{Stage::Tags, Reason::CannotWriteTags};
    adopted = true;
    m_bReplace = true;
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
    std::uint8_t channels = 0;
    bool adopted = false;
    {
        CWavMapping wav;
        if (auto failed = wav.Open(m_wav.Path()))
            return FileFailure{Stage::Decode, *failed};
        wavFrames = wav.PcmBytes() / (2 * std::size_t{wav.Channels()});
        wavSampleRate = wav.SampleRate();
        // Two channels are encoded as joint stereo, any other count as mono.
        channels = wav.Channels() == 2 ? 2 : 1;

        if (m_bAdopt)
        {
            if (auto failed = AdoptEarlierOutput(batch, wavFrames, wavSampleRate, channels, adopted))
                return failed;
            if (cancel)
                return std::nullopt;
        }
        if (!adopted)
        {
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
        }
    }

    // An adopted output has its tag and its audio was just measured.
    if (!adopted)
        if (auto failed = WriteTag(channels))
            return failed;
    if (cancel)
        return std::nullopt;
    // The output's bytes are final now: the disk takes them while they are
    // checked.
    m_output->StartSync();
    if (!adopted)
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
    const bool skip = m_settings->m_nExistingFiles == OutputSettings::kSkipUpToDate;
    Reason reason = Reason::CannotWriteOutput;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        // Another run converting the same source into this folder got there
        // first: its output stands, this one is dropped.
        if (skip && batch.outputs->FindUpToDate(m_wantedPath, m_identity))
        {
            upToDate = true;
            return std::nullopt;
        }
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
            upToDate = adopted;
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
