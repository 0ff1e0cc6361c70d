#pragma once

#include "convert/ConversionHost.h"
#include "convert/OutputNaming.h"
#include "platform/graph/FilterGraph.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class OutputSettings;

// The row statuses of a conversion. A failure's status begins with
// kStatusFailed and names the reason: "Failed: not a media file".
inline constexpr const char* kStatusWait = "Wait";
inline constexpr const char* kStatusDecoding = "Decoding ...";
inline constexpr const char* kStatusEncoding = "Encoding ...";
inline constexpr const char* kStatusDone = "Done.";
inline constexpr const char* kStatusFailed = "Failed";

std::string FailedStatus(const std::string& reason);

// Values that replace the stored settings for the conversions of one
// controller (the command-line converter's options); nothing is saved.
struct SettingsOverride
{
    std::optional<int> bps;
    std::optional<int> folderChoose;
    std::optional<std::string> specFolder;
    std::optional<int> encodeThreads; // 0: one per core, 1: the one-thread encode

    void ApplyTo(OutputSettings& settings) const;
};

// Converts every row of the file list, one file after the other: the file is
// decoded into a temporary WAV file by the decode graph, then a worker thread
// encodes that file into the output MP3, while the row shows "Wait",
// "Decoding ...", "Encoding ...", and at the end "Done." or "Failed: ...".
//
// Threads: every public member is called on the UI thread, and so is
// everything that changes the batch: graph events and the end of each
// worker's encode reach the UI thread through IConversionHost::
// PostToUiThread. A worker thread only encodes; it shares nothing with the
// controller but the job it was given. Each batch has a serial number, and
// whatever a worker of an older batch reports is dropped.
//
// The host must outlive the controller, and the controller must not be
// destroyed while IsIdle() is false (close through PrepareToClose()).
class CConversionController
{
public:
    explicit CConversionController(IConversionHost& host);
    ~CConversionController();

    CConversionController(const CConversionController&) = delete;
    CConversionController& operator=(const CConversionController&) = delete;

    // "Convert all": queues the path of every row and starts the first file.
    // Ignored while a batch runs.
    void OnConvertAll();
    // "Cancel": stops the current decode or encode, puts rows that were in a
    // stage back to "Wait" and ends the batch. Waits for nothing.
    void OnCancelConversion();

    // Enable rules: the list and settings commands while no batch runs;
    // Cancel while a batch runs and has not been cancelled.
    bool OnUpdateNotConverting() const { return !m_bConverting; }
    bool OnUpdateCancelConversion() const { return m_bConverting && !m_bCancel; }

    bool IsConverting() const { return m_bConverting; }
    // No batch and no worker left.
    bool IsIdle() const { return !m_bConverting && m_workers.empty(); }

    // For closing the window: cancels a running batch and stops the graph.
    // True when the controller is idle and may be destroyed now; otherwise
    // the host is told OnConversionIdle() once the last worker has ended.
    bool PrepareToClose();

    void SetSettingsOverride(SettingsOverride override) { m_settingsOverride = std::move(override); }

    // Where the encoder library is loaded from; empty: the program's own
    // library folder. Tests point it elsewhere.
    void SetEncoderLibrary(std::filesystem::path library) { m_encoderLibrary = std::move(library); }

    // The decode graph, reused for every file.
    graph::FilterGraph* Graph() const { return m_pGraph.get(); }

private:
    struct EncodeJob;

    void StartNextFile();
    void OnGraphNotify(std::uint64_t decodeSerial);
    void StartEncodeThread(const std::string& wavFile, const std::string& sourceFile);
    static void EncodeThreadProc(std::shared_ptr<EncodeJob> job, IConversionHost* host);
    void OnEncodeEnded(const std::shared_ptr<EncodeJob>& job);

    // Ends the turn of the queue's first file with a status, deletes its
    // temporary file and goes on with the next file.
    void FinishFile(const std::string& source, const std::string& status);
    void SetFileStatus(const std::string& path, const std::string& status);
    void StopDecode();
    void NotifyIfIdle();

    IConversionHost& m_host;

    graph::RefPtr<graph::FilterGraph> m_pGraph;
    std::vector<std::string> m_pendingFiles;
    bool m_bConverting = false;
    std::string m_strWavFile;
    std::string m_strMp3File;
    std::string m_strTempFile;
    // Raised by Cancel, lowered by the next Convert all. Each worker watches
    // a flag of its own besides, which nothing lowers, so that a new batch
    // never revives a cancelled worker.
    std::atomic<bool> m_bCancel{false};

    std::uint64_t m_nBatchSerial = 0;
    // The decode that the graph runs now; 0 when none. Notifications of any
    // other decode are stale.
    std::uint64_t m_nDecodeSerial = 0;
    std::uint64_t m_nLastDecodeSerial = 0;
    std::unique_ptr<CBatchOutputPaths> m_pBatchOutputs;
    std::shared_ptr<EncodeJob> m_pCurrentJob;
    std::vector<std::pair<std::shared_ptr<EncodeJob>, std::thread>> m_workers;

    SettingsOverride m_settingsOverride;
    std::filesystem::path m_encoderLibrary;
};
