#pragma once

// A window-less host for the conversion controller, both its rows and its
// services: the rows of a list, a queue of UI tasks that the test thread runs
// (it plays the UI thread), and a progress view that counts what the encoder
// tells it.

#include "convert/batch/ConversionController.h"
#include "convert/encode/ProgressView.h"
#include "convert/batch/TaskQueue.h"
#include "res/Strings.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport
{
class RecordingProgress : public IProgressView
{
public:
    void Show() override
    {
        std::lock_guard lock(m_mutex);
        ++shows;
    }
    void CenterWindow() override {}
    void SetRange(std::uint64_t, std::uint64_t) override {}
    void SetPos(std::uint64_t) override {}
    void SetText(const std::string&) override {}
    void Hide() override
    {
        std::lock_guard lock(m_mutex);
        ++hides;
    }

    int Shows()
    {
        std::lock_guard lock(m_mutex);
        return shows;
    }
    int Hides()
    {
        std::lock_guard lock(m_mutex);
        return hides;
    }

private:
    std::mutex m_mutex;
    int shows = 0;
    int hides = 0;
};

class ConversionTestHost : public IConversionRows, public IConversionServices
{
public:
    struct Row
    {
        std::string path;
        std::string status; // as the rows show it: res::StatusText(state)
        RowState state;
    };

    void AddRow(const std::string& path) { rows.push_back({path, res::kStatusWait, {}}); }

    int GetRowCount() const override { return static_cast<int>(rows.size()); }
    std::string GetRowPath(int row) const override { return rows.at(static_cast<std::size_t>(row)).path; }
    RowState GetRowState(int row) const override { return rows.at(static_cast<std::size_t>(row)).state; }
    void SetRowState(int row, const RowState& state) override
    {
        Row& r = rows.at(static_cast<std::size_t>(row));
        r.state = state;
        steps[r.path].push_back(state.step);
        if (state.IsFailed())
            failures[r.path] = state.failure;
        // The status as a user sees it change (checking reads as encoding).
        const std::string status = res::StatusText(state);
        if (status == r.status)
            return;
        r.status = status;
        history[r.path].push_back(status);
        if (onStatus)
            onStatus(r.path, status);
    }

    void PostToUiThread(std::function<void()> task) override { m_tasks.Post(std::move(task)); }

    IProgressView& GetProgressView() override { return progress; }
    void OnConversionIdle() override { ++idleCalls; }

    // Runs UI tasks until pred() holds; false after timeoutMs.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
    {
        return m_tasks.RunUntil(pred, std::chrono::milliseconds(timeoutMs));
    }

    // Runs whatever is queued now and what that queues, until nothing more
    // comes for quietMs.
    void Drain(int quietMs = 200)
    {
        while (m_tasks.RunNext(std::chrono::milliseconds(quietMs)))
        {
        }
    }

    std::string StatusOf(const std::string& path) const
    {
        for (const Row& r : rows)
            if (r.path == path)
                return r.status;
        return {};
    }

    RowState StateOf(const std::string& path) const
    {
        for (const Row& r : rows)
            if (r.path == path)
                return r.state;
        return {};
    }

    std::vector<Row> rows;
    // Each row's statuses as they changed, and every state it was given,
    // by path.
    std::map<std::string, std::vector<std::string>> history;
    std::map<std::string, std::vector<RowState::Step>> steps;
    // The last failure each row was told of, by path.
    std::map<std::string, FileFailure> failures;
    std::function<void(const std::string&, const std::string&)> onStatus;
    RecordingProgress progress;
    int idleCalls = 0;

private:
    CTaskQueue m_tasks;
};
}
