#pragma once

#include "convert/batch/ConversionHost.h"
#include "convert/batch/FileJob.h"
#include "platform/failure/Failure.h"
#include "platform/graph/FilterGraph.h"
#include "res/RowState.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CSharedProgressView;
class CGraphThread;

// Converts every row of the file list: each file is decoded into a
// temporary WAV file by the decode graph, then a worker thread encodes that
// file into the output MP3, while the row shows "Wait", "Decoding ...",
// "Encoding ...", and at the end "Done." or "Failed: ...". A file whose MP3
// is up to date, when the settings say to skip such files, goes from "Wait"
// to "Up to date." and nothing of it is decoded.
//
// Files overlap so that every core stays busy across file boundaries: the
// graph decodes one file at a time, in list order, and the next file's
// decode starts as soon as the graph is free, while earlier files still
// encode; files encode side by side, each as it would alone (its MP3 is
// byte for byte the same). At most one file per core, and the one that
// decodes, are under way at once. Outputs are committed and rows end in
// list order.
//
// Before the first decode, the batch checks what every file needs (the
// encoder library and the bitrate, the output and temporary folders); a
// file that cannot be converted fails there and nothing of it is decoded.
// An output is written under a hidden name beside its final one and renamed
// onto it only once it is complete, so a failed or cancelled file changes
// nothing at its output path.
//
// The files of the batch are the rows (IConversionRows): the controller
// keeps no list of its own beyond the paths still to do, and a row's state
// (res/RowState.h) is its file's; the controller changes it, on the UI
// thread only. A failed file's row carries its FileFailure.
// While a file's output is checked its row is Checking (shown as
// "Encoding ..."); a row that was under way when the batch was cancelled
// is Cancelled (shown as "Wait").
//
// Threads: every public member is called on the UI thread, and so is
// everything that changes the batch. Nothing on the UI thread opens, reads or
// waits for a file: the check (PreFlight.h), building the decode graph
// (which opens and probes the source) and stopping it (which waits for its
// streaming thread) run one after the other on a graph thread of the
// controller's own, and each file's encode (FileJob.h) on a worker thread;
// each hands its result back through IConversionServices::PostToUiThread.
// Each batch has a serial number, and whatever a thread of an older batch or
// a cancelled file reports is dropped.
//
// The rows and the services must outlive the controller, and the controller
// must not be destroyed while IsIdle() is false (close through
// PrepareToClose()); if it is, its destructor waits for its threads.
class CConversionController
{
public:
    CConversionController(IConversionRows& rows, IConversionServices& services);
    ~CConversionController();

    CConversionController(const CConversionController&) = delete;
    CConversionController& operator=(const CConversionController&) = delete;

    // "Convert all": queues the path of every row and starts the batch.
    // Ignored while a batch runs.
    void OnConvertAll();
    // "Cancel": stops every decode and encode under way, marks the rows that
    // were under way Cancelled (they read "Wait") and ends the batch. Waits
    // for nothing; the cancelled file's temporary files are removed as its
    // threads let go.
    void OnCancelConversion();

    // Enable rules: the list and settings commands while no batch runs;
    // Cancel while a batch runs and has not been cancelled.
    bool OnUpdateNotConverting() const { return !m_bConverting; }
    bool OnUpdateCancelConversion() const { return m_bConverting && !m_bCancel; }

    bool IsConverting() const { return m_bConverting; }
    // No batch, no worker and nothing left for the graph thread.
    bool IsIdle() const { return !m_bConverting && m_workers.empty() && m_nGraphTasks == 0; }

    // For closing the window: cancels a running batch. True when the
    // controller is idle and may be destroyed now; otherwise the services are
    // told OnConversionIdle() once the last thread has finished.
    bool PrepareToClose();

    void SetSettingsOverride(SettingsOverride override) { m_settingsOverride = std::move(override); }

    // Where the encoder library is loaded from; empty: the program's own
    // library folder. Tests point it elsewhere.
    void SetEncoderLibrary(std::filesystem::path library) { m_encoderLibrary = std::move(library); }

    // The decode graph, reused for every file. Used on the graph thread only
    // while the controller is not idle.
    graph::FilterGraph* Graph() const { return m_pGraph.get(); }

private:
    void StartPreFlight();
    // Starts the next pending file's decode when the graph is free and there
    // is room for one more file under way; ends the batch when nothing is
    // left.
    void StartNextFile();
    void OnDecodeStarted(const std::shared_ptr<FileJob>& job, const StepResult& failure);
    void OnGraphNotify(const std::shared_ptr<FileJob>& job);
    void StartEncodeThread(const std::shared_ptr<FileJob>& job);
    static void EncodeThreadProc(std::shared_ptr<FileJob> job, std::shared_ptr<const ConversionBatch> batch,
                                 IConversionServices* services, std::weak_ptr<CConversionController*> self,
                                 std::shared_ptr<CSharedProgressView> progress);
    void OnEncodeEnded(const std::shared_ptr<FileJob>& job);

    // Ends the job's file, failed or with done (Done, or UpToDate for a
    // file that was skipped): its row shows the outcome once every file
    // before it has ended; then the batch goes on.
    void FinishFile(const std::shared_ptr<FileJob>& job, const StepResult& failure,
                    RowState::Step done = RowState::Step::Done);
    // Gives the file's row its done state and names what of its tags was
    // left out.
    void MarkDone(const FileJob& job, RowState::Step done);
    // Gives the file's row its failed state.
    void MarkFailed(const std::string& source, const FileFailure& failure);
    // Stops the job's decode, if the graph runs it, and closes its source.
    void StopDecode(const std::shared_ptr<FileJob>& job);
    // Sets the state of the first row whose path is path; its index, -1
    // when no row has it (any more).
    int SetFileState(const std::string& path, const RowState& state);
    // Whether the job is one of the batch's files under way (and not
    // cancelled); whether it is the one the graph decodes.
    bool IsUnderWay(const std::shared_ptr<FileJob>& job) const;
    bool IsDecoding(const std::shared_ptr<FileJob>& job) const;
    void NotifyIfIdle();

    // Runs work on the graph thread, then done on the UI thread (unless the
    // controller has gone by then) with what escaped the work: nothing, or
    // the failure at stage it stands for (Guarded).
    void OnGraphThread(failure::Stage stage, std::function<void()> work,
                       std::function<void(const StepResult& escaped)> done);

    // Graph thread: prepares the job's files, builds the decode graph for
    // its source and runs it.
    StepResult PrepareAndStartDecode(const std::shared_ptr<FileJob>& job, const ConversionBatch& batch);

    // Fixed at construction; any thread may use them as their own comments
    // say (the services' PostToUiThread from any thread).
    IConversionRows& m_rows;
    IConversionServices& m_services;
    // Lets threads' results find out, on the UI thread, whether the
    // controller is still there. UI thread.
    std::shared_ptr<CConversionController*> m_self;
    // What threads copy; never changes, so any thread may read it.
    const std::weak_ptr<CConversionController*> m_weakSelf;

    // The graph thread uses it; the UI thread only hands it over (and, in
    // the destructor, the last task that empties it).
    graph::RefPtr<graph::FilterGraph> m_pGraph;

    // UI thread only, all of them.
    std::vector<std::string> m_pendingFiles;
    // The subfolder of each pending file that has one (see
    // IConversionRows::GetRowSubfolder).
    std::map<std::string, std::string> m_pendingSubfolders;
    bool m_bConverting = false;
    // The batch's cancel flag: raised by Cancel, lowered by the next Convert
    // all. Each file's job has a flag of its own (FileJob::cancel), the one
    // its threads read, which nothing lowers, so that a new batch never
    // revives a cancelled file.
    bool m_bCancel = false;
    std::uint64_t m_nBatchSerial = 0;
    std::uint64_t m_nLastDecodeSerial = 0;
    // Shared with the batch's threads, which only read it.
    std::shared_ptr<const ConversionBatch> m_pBatch;
    // The files under way, in list order, each with its outcome once it
    // has ended (its row shows it when every file before it has ended).
    struct UnderWay
    {
        std::shared_ptr<FileJob> job;
        bool ended = false;
        StepResult failure;
        RowState::Step done = RowState::Step::Done;
    };
    std::vector<UnderWay> m_underWay;
    // The file the graph decodes (or prepares to); null when the graph is
    // free for the next file.
    std::shared_ptr<FileJob> m_pDecodingJob;
    // The batch's encodes share the one progress view.
    std::shared_ptr<CSharedProgressView> m_pProgress;
    std::list<std::pair<std::shared_ptr<FileJob>, std::thread>> m_workers;
    // Tasks handed to the graph thread whose result has not come back.
    int m_nGraphTasks = 0;
    SettingsOverride m_settingsOverride;
    std::filesystem::path m_encoderLibrary;

    // Graph thread only: the decode serial of the file the graph holds; 0
    // when it holds none.
    std::uint64_t m_nGraphDecodeSerial = 0;

    // Last: it is stopped first, while everything its tasks use is there.
    std::unique_ptr<CGraphThread> m_pGraphThread;
};
