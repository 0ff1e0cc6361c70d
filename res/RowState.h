#pragma once

#include <string>

#include "platform/failure/Failure.h"

// Where a row's file is in its conversion, kept typed beside the status
// text that the row shows. The conversion sets it (IConversionRows); counts,
// exit statuses and the list's commands read it, never the text, which is
// written from it (res::StatusText, res::ShownStatus) and never read back.
struct RowState
{
    enum class Step
    {
        Wait,      // not started in this batch, or no batch yet
        Decoding,  // the decode graph reads the source
        Encoding,  // the encoder writes the output
        Checking,  // the finished output is decoded again and counted
        Done,      // converted
        UpToDate,  // skipped: its MP3 was there and up to date
        Failed,    // see failure
        Cancelled, // was under way when the batch was cancelled
    };

    RowState() = default;
    RowState(Step step) : step(step) {}
    static RowState Failed(const FileFailure& failure)
    {
        RowState state(Step::Failed);
        state.failure = failure;
        return state;
    }

    Step step = Step::Wait;
    // Where and why the file failed; read only when step is Failed.
    FileFailure failure;

    // The file has its MP3: converted, or its MP3 was up to date.
    bool HasMp3() const { return step == Step::Done || step == Step::UpToDate; }
    bool IsFailed() const { return step == Step::Failed; }
    // Being decoded, encoded or checked.
    bool IsUnderWay() const { return step == Step::Decoding || step == Step::Encoding || step == Step::Checking; }
};
