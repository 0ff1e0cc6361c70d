#pragma once

#include "convert/ConversionHost.h"
#include "platform/graph/FilterGraph.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CBatchOutputPaths;
class OutputSettings;

// Values that replace the stored settings for the conversions of one
// controller (the command-line converter's options); nothing is saved.
struct SettingsOverride
{
    std::optional<int> bps;
    std::optional<int> folderChoose;
    std::optional<std::string> specFolder;
    std::optional<int> replaceExisting;
    std::optional<int> copyTags;
    std::optional<int> encodeThreads; // 0: one per core, 1: the one-thread encode

    void ApplyTo(OutputSettings& settings) const;
};

// Why one file's conversion failed: where, and the reason in the user's
// words, as its row shows it ("Failed: " and the reason). Every stage of a
// file reports its failure in this one shape.
struct ConversionFailure
{
    enum class Stage
    {
        Check,  // the batch's check before anything is decoded
        Output, // claiming, creating or committing the output file
        Decode, // the decode graph, into the temporary WAV file
        Encode, // the encoder, into the output file
    };
    Stage stage = Stage::Check;
    std::string reason;
};

// Converts every row of the file list, one file after the other: the file is
// decoded into a temporary WAV file by the decode graph, then a worker thread
// encodes that file into the output MP3, while the row shows "Wait",
// "Decoding ...", "Encoding ...", and at the end "Done." or "Failed: ...".
//
// Before the first decode, the batch checks what every file needs (the
// encoder library and the bitrate, the output and temporary folders); a
// file that cannot be converted fails there and nothing of it is decoded.
// An output is written under a hidden name beside its final one and renamed
// onto it only once it is complete, so a failed or cancelled file changes
// nothing at its output path.
//
// Threads: every public member is called on the UI thread, and so is
// everything that changes the batch. Nothing on the UI thread opens, reads or
// waits for a file: the check, building the decode graph (which opens and
// probes the source) and stopping it (which waits for its streaming thread)
// run one after the other on a graph thread of the controller's own, and
// each file's encode on a worker thread; each hands its result back through
// IConversionHost::PostToUiThread. Each batch has a serial number, and
// whatever a thread of an older batch or a cancelled file reports is dropped.
//
// The host must outlive the controller, and the controller must not be
// destroyed while IsIdle() is false (close through PrepareToClose()); if it
// is, its destructor waits for its threads.
class CConversionController
{
public:
    explicit CConversionController(IConversionHost& host);
    ~CConversionController();

    CConversionController(const CConversionController&) = delete;
    CConversionController& operator=(const CConversionController&) = delete;

    // "Convert all": queues the path of every row and starts the batch.
    // Ignored while a batch runs.
    void OnConvertAll();
    // "Cancel": stops the current decode or encode, puts the row that was in
    // a stage back to "Wait" and ends the batch. Waits for nothing; the
    // cancelled file's temporary files are removed as its threads let go.
    void OnCancelConversion();

    // Enable rules: the list and settings commands while no batch runs;
    // Cancel while a batch runs and has not been cancelled.
    bool OnUpdateNotConverting() const { return !m_bConverting; }
    bool OnUpdateCancelConversion() const { return m_bConverting && !m_bCancel; }

    bool IsConverting() const { return m_bConverting; }
    // No batch, no worker and nothing left for the graph thread.
    bool IsIdle() const { return !m_bConverting && m_workers.empty() && m_nGraphTasks == 0; }

    // For closing the window: cancels a running batch. True when the
    // controller is idle and may be destroyed now; otherwise the host is told
    // OnConversionIdle() once the last thread has finished.
    bool PrepareToClose();

    void SetSettingsOverride(SettingsOverride override) { m_settingsOverride = std::move(override); }

    // Where the encoder library is loaded from; empty: the program's own
    // library folder. Tests point it elsewhere.
    void SetEncoderLibrary(std::filesystem::path library) { m_encoderLibrary = std::move(library); }

    // The decode graph, reused for every file. Used on the graph thread only
    // while the controller is not idle.
    graph::FilterGraph* Graph() const { return m_pGraph.get(); }

private:
    struct FileJob;
    struct Batch;
    class CGraphThread;

    void StartPreFlight();
    void StartNextFile();
    void OnDecodeStarted(const std::shared_ptr<FileJob>& job, const std::optional<ConversionFailure>& failure);
    void OnGraphNotify(const std::shared_ptr<FileJob>& job);
    void StartEncodeThread(const std::shared_ptr<FileJob>& job);
    static void EncodeThreadProc(std::shared_ptr<FileJob> job, std::shared_ptr<const Batch> batch,
                                 IConversionHost* host, std::weak_ptr<CConversionController*> self);
    void OnEncodeEnded(const std::shared_ptr<FileJob>& job);

    // Ends the turn of the queue's first file with a status and goes on with
    // the next file.
    void FinishFile(const std::string& source, const std::string& status);
    // Stops the job's decode, if the graph runs it, and closes its source.
    void StopDecode(const std::shared_ptr<FileJob>& job);
    void SetFileStatus(const std::string& path, const std::string& status);
    bool IsCurrent(const std::shared_ptr<FileJob>& job) const;
    void NotifyIfIdle();

    // Runs work on the graph thread, then done on the UI thread (unless the
    // controller has gone by then).
    void OnGraphThread(std::function<void()> work, std::function<void()> done);

    // The graph-thread steps of one file.
    std::optional<ConversionFailure> PrepareAndStartDecode(const std::shared_ptr<FileJob>& job, const Batch& batch);
    static std::optional<ConversionFailure> EncodeAndCommit(FileJob& job, const Batch& batch, IConversionHost& host);
    // Between the encode and the commit, on the encode worker: copies the
    // source's tags into the finished output when the settings ask for it.
    static std::optional<ConversionFailure> CopyTagsIfWanted(const FileJob& job);

    IConversionHost& m_host;
    // Lets threads' results find out, on the UI thread, whether the
    // controller is still there.
    std::shared_ptr<CConversionController*> m_self;
    // What threads copy; never changes, so any thread may read it.
    const std::weak_ptr<CConversionController*> m_weakSelf;

    graph::RefPtr<graph::FilterGraph> m_pGraph;
    std::vector<std::string> m_pendingFiles;
    // The subfolder of each pending file that has one (see
    // IConversionHost::GetRowSubfolder).
    std::map<std::string, std::string> m_pendingSubfolders;
    bool m_bConverting = false;
    // Raised by Cancel, lowered by the next Convert all. Each file's job has
    // a flag of its own besides, which nothing lowers, so that a new batch
    // never revives a cancelled file.
    std::atomic<bool> m_bCancel{false};

    std::uint64_t m_nBatchSerial = 0;
    std::uint64_t m_nLastDecodeSerial = 0;
    std::shared_ptr<const Batch> m_pBatch;
    // The file whose turn it is; null between files and after Cancel.
    std::shared_ptr<FileJob> m_pCurrentJob;
    std::list<std::pair<std::shared_ptr<FileJob>, std::thread>> m_workers;
    // Tasks handed to the graph thread whose result has not come back.
    int m_nGraphTasks = 0;
    // Graph thread only: the decode serial of the file the graph holds; 0
    // when it holds none.
    std::uint64_t m_nGraphDecodeSerial = 0;

    SettingsOverride m_settingsOverride;
    std::filesystem::path m_encoderLibrary;

    // Last: it is stopped first, while everything its tasks use is there.
    std::unique_ptr<CGraphThread> m_pGraphThread;
};
