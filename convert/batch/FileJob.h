#pragma once

#include "convert/output/PendingOutput.h"
#include "convert/output/SourceRecord.h"
#include "convert/output/TempFiles.h"
#include "platform/failure/Failure.h"
#include "settings/OutputSettings.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

class CBatchOutputPaths;
class IProgressView;

// Values that replace the stored settings for the conversions of one
// controller (the command-line converter's options); nothing is saved.
struct SettingsOverride
{
    std::optional<int> bps;
    std::optional<int> folderChoose;
    std::optional<std::string> specFolder;
    std::optional<int> existingFiles; // OutputSettings::ExistingFiles
    std::optional<int> copyTags;
    std::optional<int> keepDates;
    std::optional<int> portableNames;
    std::optional<int> checkOutputs;
    std::optional<int> encodeThreads; // 0: one per core, 1: the one-thread encode

    void ApplyTo(OutputSettings& settings) const;
    // The stored settings with these in place. A given folder is used as
    // it is: the music folder, the stored default, is then not created.
    OutputSettings Load() const;
};

// What one batch's threads share. Fixed when the batch starts, but for
// outputs, which the check before the batch sets on the graph thread before
// the UI thread starts any file (the hand-off through the UI thread orders
// the two); from then on any thread reads it.
struct ConversionBatch
{
    std::uint64_t serial = 0;
    SettingsOverride settingsOverride;
    std::filesystem::path encoderLibrary;
    // Thread-safe itself.
    std::shared_ptr<CBatchOutputPaths> outputs;
};

// Runs body, a step of a file's conversion; an exception that escapes it
// becomes the file's failure, so that nothing leaves a thread of the
// controller.
template <class Body>
StepResult Guarded(failure::Stage stage, Body body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return FileFailure{stage, failure::Reason::OutOfMemory};
    }
    catch (...)
    {
        return FileFailure{stage, failure::Reason::UnexpectedError};
    }
}

// Lets the files of a batch that encode side by side commit their outputs
// in list order: each file's job opens its own turn when it has ended, done,
// failed or cancelled, and the next file waits for it before it commits.
//
// Threads: any. Open never blocks beyond a short lock.
class CCommitTurn
{
public:
    void Open();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

// One file's turn in a batch. It owns what the file's conversion leaves on
// disk until it is committed: the temporary WAV file (a CTempFile) and the
// hidden output (a CPendingOutput). Whoever lets go of the job last removes
// whatever is left of them.
//
// Threads, field by field:
//   - the identity (serials, source, subfolder): fixed at construction; any
//     thread reads it.
//   - cancel: raised on the UI thread (Cancel, closing), never lowered; any
//     thread reads it.
//   - the files and settings (PrepareFiles ... EncodeAndCommit): the graph
//     thread fills them in before the decode runs, the encode worker uses
//     them after it; the UI thread hands the job from one to the other,
//     which orders their use. ReleaseFiles may come from either, one at a
//     time (a lock).
//   - encodeStarted: set on the UI thread before the worker starts; read by
//     the graph thread, which then leaves the files to the worker.
//   - decodeAnnounced, deferredNotifies: UI thread only.
//   - failure: written by the encode worker before it posts its end; read
//     on the UI thread after.
//   - previousTurn, turn: set at construction; thread-safe themselves.
class FileJob
{
public:
    FileJob(std::uint64_t batchSerial, std::uint64_t decodeSerial, std::string source, std::string subfolder,
            std::shared_ptr<CCommitTurn> previousTurn);
    ~FileJob()
    {
        ReleaseFiles();
        turn->Open();
    }
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    const std::uint64_t batchSerial;
    const std::uint64_t decodeSerial;
    const std::string source;
    // Below the folder the source was added with; kept below the specific
    // output folder.
    const std::string subfolder;

    // The file's one cancel flag. The encoder polls it.
    std::atomic<bool> cancel{false};

    // The previous file's turn (null for the batch's first file), which
    // EncodeAndCommit waits for before it commits; and this file's, which
    // whoever ends the job opens (at the latest its destructor).
    const std::shared_ptr<CCommitTurn> previousTurn;
    const std::shared_ptr<CCommitTurn> turn = std::make_shared<CCommitTurn>();

    // Graph thread: reads the settings, claims the output path, creates the
    // hidden output and makes the temporary WAV path that the decode writes.
    // When the choice for existing files is to skip and the source's MP3 is
    // up to date, makes nothing and sets upToDate instead.
    StepResult PrepareFiles(const ConversionBatch& batch);
    // Set by PrepareFiles: the source is skipped, its MP3 being up to date;
    // or by EncodeAndCommit: an earlier version's output was adopted, or
    // another run committed an up-to-date output first. Read on the UI
    // thread after the graph thread or the encode worker hands the job back.
    bool upToDate = false;
    // The temporary WAV file's path, once PrepareFiles succeeded.
    const std::string& WavPath() const { return m_wav.Path(); }

    // Encode worker: encodes the WAV into the hidden output, copies the tags
    // when the settings ask for it and commits the output under its final
    // name once the previous file's turn is open. Calls checking when the
    // settings ask for the output to be checked, as the check starts.
    // Returns nothing also when it stopped for cancel.
    StepResult EncodeAndCommit(const ConversionBatch& batch, IProgressView& progress,
                               const std::function<void()>& checking);
    // What of the source's tags the output could not carry; read on the UI
    // thread once the encode worker has ended.
    const std::vector<std::string>& TagsLeftOut() const { return m_tagsLeftOut; }
    // The modification time the output's file system kept when it is not
    // the source's that was asked for (a FAT card keeps 2-second steps, a
    // FUSE driver may keep nothing); read as TagsLeftOut is.
    const std::optional<struct timespec>& DateKeptInstead() const { return m_dateKeptInstead; }

    // Removes the temporary WAV file and the output unless it was
    // committed. Idempotent.
    void ReleaseFiles();

    std::atomic<bool> encodeStarted{false};
    // Set by the encode worker once the output is under its final name.
    std::atomic<bool> committed{false};

    bool decodeAnnounced = false;
    // The graph's announcements that came before the UI thread heard that the
    // decode had started.
    int deferredNotifies = 0;

    StepResult failure;

private:
    // Between the encode and the commit: the finished output, before it is
    // committed, gets its tag: the record of its making, and the source's
    // tags when the settings ask for them.
    StepResult WriteTag(std::uint8_t channels);
    // The record of this output's making; audioBytes as given.
    SourceRecord MakeRecord(std::uint8_t channels, std::uint64_t audioBytes) const;
    // For a claim that offered an earlier version's output: when it decodes
    // to the WAV's length within one MPEG frame, the hidden output becomes
    // its copy with the record added (adopted); otherwise it is not ours,
    // and the output is claimed anew (numbered) for the encode.
    StepResult AdoptEarlierOutput(const ConversionBatch& batch, std::uint64_t wavFrames, std::uint32_t wavSampleRate,
                                  std::uint8_t channels, bool& adopted);
    // After the check: gives the output its source's access and modification
    // times when the settings ask for it, and reads them back.
    StepResult KeepDateIfWanted();
    // Before the date and the commit: the output decodes to the WAV's length.
    StepResult CheckOutputIfWanted(std::uint64_t wavFrames, std::uint32_t wavSampleRate,
                                   const std::function<void()>& checking) const;

    // The source as it was before its decode: a file that is another, or
    // that changed size or time since, was read while another program wrote
    // it, and its decode may hold a mix of two files.
    struct SourceState
    {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const SourceState&) const = default;
    };
    static std::optional<SourceState> StateOf(const std::string& path);
    std::optional<SourceState> m_sourceBefore;
    // The source as the skip choice judges existing outputs by, taken
    // before the claim.
    SourceIdentity m_identity;

    std::optional<OutputSettings> m_settings;
    std::string m_wantedPath; // the output's path before any numbering
    std::string m_outputPath; // the final path claimed for the output
    bool m_bReplace = false;  // the output replaces what is at m_outputPath
    bool m_bAdopt = false;    // m_outputPath may be an earlier version's output to adopt
    std::mutex m_filesMutex;  // over m_wav and m_output in ReleaseFiles
    CTempFile m_wav;
    std::unique_ptr<CPendingOutput> m_output;
    // What of the source's tags could not be carried; written by the encode
    // worker, read on the UI thread once the worker has ended.
    std::vector<std::string> m_tagsLeftOut;
    // Written by the encode worker, read as m_tagsLeftOut is.
    std::optional<struct timespec> m_dateKeptInstead;
};
