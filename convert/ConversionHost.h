#pragma once

#include <functional>
#include <string>

class IProgressView;

// What the conversion controller needs of the program around it: the rows of
// the file list, a way onto the UI thread, and the progress view. The main
// window implements it; so does the command-line converter, without a window.
class IConversionHost
{
public:
    virtual ~IConversionHost() = default;

    // --- The list's rows. UI thread only. Row indexes are read afresh before
    // every use, since rows may be removed while a batch runs.
    virtual int GetRowCount() const = 0;
    // The row's source path (the list's first column).
    virtual std::string GetRowPath(int row) const = 0;
    // The row's status text (the list's third column).
    virtual std::string GetRowStatus(int row) const = 0;
    virtual void SetRowStatus(int row, const std::string& status) = 0;
    // Where the row's file lies below a folder that was added whole
    // ("Artist/Album"), empty otherwise: the output keeps that subfolder in
    // the specific output folder (see MakeOutputFilePath).
    virtual std::string GetRowSubfolder(int /*row*/) const { return {}; }

    // Queues task to run on the UI thread and returns at once; any thread may
    // call it. It must never wait for the UI thread: the controller's threads
    // hand every result back this way. Tasks run in the order they were queued. A task queued while
    // the host is being destroyed may be dropped.
    virtual void PostToUiThread(std::function<void()> task) = 0;

    // The view the encoder drives from the worker thread.
    virtual IProgressView& GetProgressView() = 0;

    // Told on the UI thread whenever the controller has become quiet: no
    // batch under way and none of its threads (the graph's, the encode
    // workers) still at work. A window that waits to close can close now.
    virtual void OnConversionIdle() {}
};
