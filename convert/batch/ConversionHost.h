#pragma once

#include "res/RowState.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

class IProgressView;

// What the conversion controller needs of the program around it, in two
// parts: the rows of the batch's files, and the services of the program
// (its UI thread, its progress view).

// The rows: the files of the batch, each with its state (res/RowState.h)
// and the status text written from it. The window's list pane implements
// it; so does the command-line converter. Nothing else holds the files.
//
// Threads: UI thread only. Row indexes are read afresh before every use,
// since rows may be removed while a batch runs.
class IConversionRows
{
public:
    virtual ~IConversionRows() = default;

    virtual int GetRowCount() const = 0;
    // The row's source path (the list's first column).
    virtual std::string GetRowPath(int row) const = 0;
    // Where the row's file lies below a folder that was added whole
    // ("Artist/Album"), empty otherwise: the output keeps that subfolder in
    // the specific output folder (see MakeOutputFilePath).
    virtual std::string GetRowSubfolder(int /*row*/) const { return {}; }
    virtual RowState GetRowState(int row) const = 0;
    // Gives the row its state and shows its status (res::ShownStatus, the
    // list's third column). A failed state carries where and why its file
    // failed: the window shows the reason, vornal-convert --verbose also
    // names the stage.
    virtual void SetRowState(int row, const RowState& state) = 0;
    // Told right after the row became done when some of its source's
    // tags could not be carried into the MP3 (too large, no form in the
    // MP3's tag, unreadable): one short name each. vornal-convert --verbose
    // names them.
    virtual void OnRowTagsLeftOut(int /*row*/, const std::vector<std::string>& /*leftOut*/) {}
    // Told right after the row became "Done." when its MP3 was to have its
    // source's date and the output's file system kept another one (`kept`):
    // coarser steps, or none of it. vornal-convert --verbose says so.
    virtual void OnRowDateNotKept(int /*row*/, const struct timespec& /*kept*/) {}
};

// The services: the way onto the UI thread, the progress view, and being
// told when the controller has become quiet. The main window implements it
// through a small adapter; so does the command-line converter.
class IConversionServices
{
public:
    virtual ~IConversionServices() = default;

    // Queues task to run on the UI thread and returns at once; any thread may
    // call it. It must never wait for the UI thread: the controller's threads
    // hand every result back this way. Tasks run in the order they were
    // queued. A task queued while the services are being destroyed may be
    // dropped.
    virtual void PostToUiThread(std::function<void()> task) = 0;

    // The view the encoder drives from the worker thread.
    virtual IProgressView& GetProgressView() = 0;

    // Told on the UI thread whenever the controller has become quiet: no
    // batch under way and none of its threads (the graph's, the encode
    // workers) still at work. A window that waits to close can close now.
    virtual void OnConversionIdle() {}
};
