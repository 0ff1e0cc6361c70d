#pragma once

#include "convert/batch/FileJob.h"

#include <optional>
#include <string>
#include <vector>

namespace cli
{
// What the command line asks for: the settings of this run and the FILE
// arguments as given.
struct Arguments
{
    SettingsOverride override;
    std::vector<std::string> files;
};

// Reads the command line. Returns the arguments to run with; or, having
// printed the help, the version or a usage error, the exit status to end
// with (0, or 2 for a usage error) in exitStatus.
std::optional<Arguments> ParseArguments(int argc, char** argv, int& exitStatus);
}
