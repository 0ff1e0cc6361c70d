#pragma once

#include "convert/batch/ConversionController.h"
#include "convert/batch/TaskQueue.h"
#include "convert/encode/ProgressView.h"
#include "convert/scan/MediaScan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli
{
// The progress bar of the file being encoded, redrawn in place on a
// terminal; nothing when the output is not one.
class CConsoleProgress : public IProgressView
{
public:
    explicit CConsoleProgress(bool terminal) : m_bTerminal(terminal) {}

    void Show() override {}
    void CenterWindow() override {}
    void SetRange(std::uint64_t low, std::uint64_t high) override;
    void SetPos(std::uint64_t pos) override;
    void SetText(const std::string&) override {}
    void Hide() override;

    // Removes the bar so that a status line can take its place. The caller
    // holds g_outputMutex.
    void ClearLocked();

private:
    void Draw();

    const bool m_bTerminal;
    bool m_bDrawn = false;
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::uint64_t m_pos = 0;
};

// The rows of the run and the "UI thread" (this program's main thread): each
// status change is printed as a line.
class CConsoleHost : public IConversionRows, public IConversionServices
{
public:
    CConsoleHost(std::vector<MediaScanFile> files, bool terminal);

    int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
    std::string GetRowPath(int row) const override { return m_rows[static_cast<std::size_t>(row)].path; }
    std::string GetRowSubfolder(int row) const override { return m_rows[static_cast<std::size_t>(row)].subfolder; }
    RowState GetRowState(int row) const override { return m_rows[static_cast<std::size_t>(row)].state; }
    // Prints the row's status when it changes; with --verbose, a failed
    // row's stage too.
    void SetRowState(int row, const RowState& state) override;
    void OnRowTagsLeftOut(int row, const std::vector<std::string>& leftOut) override;
    void OnRowDateNotKept(int row, const struct timespec& kept) override;

    void PostToUiThread(std::function<void()> task) override { m_tasks.Post(std::move(task)); }
    IProgressView& GetProgressView() override { return m_progress; }

    // Runs queued tasks until the controller is idle; an interrupt
    // (g_interrupted) cancels.
    void Run(CConversionController& controller);

    // Every row's file is done (converted or up to date).
    bool AllDone() const;

private:
    struct Row
    {
        std::string path;
        std::string subfolder;
        RowState state;
    };
    std::vector<Row> m_rows;
    CConsoleProgress m_progress;
    CTaskQueue m_tasks;
};
}
