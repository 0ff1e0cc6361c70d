#pragma once

#include "convert/batch/FileJob.h"
#include "platform/failure/Failure.h"

#include <map>
#include <string>
#include <vector>

// The check before a batch: what every file needs before anything of it is
// decoded (the encoder library and the bitrate, the temporary folder, the
// output folders). A file that cannot be converted fails here.
struct PreFlightResult
{
    // The failure of every file (no encoder, no temporary folder, no
    // specific output folder); nothing when there is none.
    StepResult everyFile;
    // The failures of single files (the folder beside a source), by source.
    std::map<std::string, FileFailure> byFile;
};

// Checks the batch's sources and sets batch.outputs, the output paths of the
// batch. It opens and reads files: run it on the graph thread, never on the
// UI thread. Throws nothing.
PreFlightResult CheckBeforeBatch(ConversionBatch& batch, const std::vector<std::string>& sources);
