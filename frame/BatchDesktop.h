#pragma once

#include <memory>
#include <string>

#include "platform/desktop/SleepInhibitor.h"

class IConversionRows;

// What the desktop hears of the window's batches: while one runs, it is asked
// not to suspend or go to sleep; when a batch of more than one file ends while
// the window is in the background, one notification says how many files were
// converted and how many failed. Nothing here waits for the desktop.
//
// Threads: UI thread.
class CBatchDesktop
{
public:
    // A batch of fileCount files has started.
    void Started(int fileCount);
    // The batch was cancelled, by the user or by closing the window: the
    // desktop may sleep again; there is nothing to tell. Nothing when no
    // batch runs.
    void Cancelled();
    // The batch has come to its end: the desktop may sleep again, and is told
    // how it went (the rows' states) when the batch had more than one file
    // and the window is not the active one. Nothing when no batch runs.
    void Ended(const IConversionRows& rows, bool windowActive);

private:
    // Held while a batch runs; null between batches.
    std::unique_ptr<desktop::CSleepInhibitor> m_pInhibitor;
    int m_nFiles = 0;
};

// What the rows of an ended batch count: the files that have their MP3
// (converted or up to date) and those that failed.
struct BatchCounts
{
    int converted = 0;
    int failed = 0;
};
BatchCounts CountRows(const IConversionRows& rows);

// The notification's body: "3 files converted.", and " 1 file failed." after
// it when any failed.
std::string BatchEndedBody(int converted, int failed);
