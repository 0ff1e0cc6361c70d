#pragma once

// Checks shared by the conversion tests: what an output MP3 file says of
// itself, and whether temporary WAV files were left behind.

#include "support/Audio.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport
{
// The bitrate of the file's first MPEG frame in kbit/s; 0 when it has none.
inline int FirstFrameBitrate(const std::filesystem::path& file)
{
    const auto frames = testaudio::Frames(testaudio::ReadFile(file));
    return frames.empty() ? 0 : frames.front().bitrateKbps;
}

// True when the test's temporary folder holds no temporary WAV file of ours.
inline bool NoTemporaryFilesLeft()
{
    for (const auto& entry : std::filesystem::directory_iterator(std::getenv("TMPDIR")))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kestrune-", 0) == 0 && entry.path().extension() == ".wav")
            return false;
    }
    return true;
}

// True when the folder holds no hidden output that is still being written
// (".<name>.kestrune-<token>-<random>").
inline bool NoHiddenOutputsIn(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".", 0) == 0 && name.find(".kestrune-") != std::string::npos)
            return false;
    }
    return true;
}
}
