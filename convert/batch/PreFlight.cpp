/*
 * Tries what a batch depends on, going from the widest need to the narrowest. Settings and output
 * paths come first, then the encoder library, the temporary folder and the output folders; the
 * first failure that concerns the whole batch ends the run. A problem with the folder beside one
 * source is noted under that source, and the loop goes on.
 */
#include "convert/batch/PreFlight.h"

#include "convert/encode/EncoderLibrary.h"
#include "convert/output/OutputNaming.h"
#include "platform/shell/UserFolders.h"
#include "settings/OutputSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using failure::Reason;
using failure::Stage;
using failure::Target;

namespace
{
// Why a folder cannot take new files; nothing when it can.
StepResult FolderProblem(const std::string& folder, Target target)
{
    struct stat info
    {
    };
    if (stat(folder.c_str(), &info) != 0)
        return FileFailure{Stage::Check, failure::ReasonForErrno(errno, target)};
    // Something that is there but is no folder, or a folder that refuses
    // new files, cannot be written, whatever access() says.
    if (!S_ISDIR(info.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0)
        return FileFailure{Stage::Check, failure::ReasonForErrno(EACCES, target)};
    return std::nullopt;
}

std::string FolderOfSource(const std::string& source)
{
    const std::string folder = SplitSourcePath(source).folder;
    // stat fails on an empty path, so a source without a folder part is checked against the
    // current folder.
    return folder.empty() ? std::string(".") : folder;
}
}

PreFlightResult CheckBeforeBatch(ConversionBatch& batch, const std::vector<std::string>& sources)
{
    PreFlightResult result;
    result.everyFile = Guarded(Stage::Check, [&]() -> StepResult {
        const OutputSettings settings = batch.settingsOverride.Load();
        // Built ahead of the checks that can return early, so a failed check still leaves the
        // batch its paths.
        batch.outputs = std::make_shared<CBatchOutputPaths>(sources, settings.m_nExistingFiles);

        if (auto encoderProblem =
                CheckEncoderLibrary(batch.encoderLibrary, static_cast<std::uint32_t>(settings.m_nBps)))
            return FileFailure{Stage::Check, *encoderProblem};
        if (auto problem = FolderProblem(shell::TempFolder(), Target::TempFolder))
            return problem;
        if (settings.OutputsToSpecFolder())
            return FolderProblem(settings.m_strSpecFolder, Target::OutputFolder);
        // emplace keeps the first entry, so a source listed twice is reported once.
        for (const std::string& source : sources)
            if (auto problem = FolderProblem(FolderOfSource(source), Target::OutputFolder))
                result.byFile.emplace(source, *problem);
        return std::nullopt;
    });
    return result;
}
