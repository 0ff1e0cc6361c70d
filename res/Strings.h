#pragma once

#include <string>
#include <string_view>

#include "res/Version.h"

// The program's own texts: window title, menu texts and the status-bar
// prompts of the commands, the About box. They are shown exactly as written
// here. UTF-8.
namespace res
{
inline constexpr const char* kAppName = "Kestrune";
inline constexpr const char* kVersionText = "Version " KESTRUNE_VERSION;
inline constexpr const char* kCopyright = "Copyright (C) 2004-2026 The Kestrune developers";
inline constexpr const char* kRightsReserved = "All rights reserved.";

// The status bar's text when no menu item is highlighted.
inline constexpr const char* kIdleStatus = " ";

// A list row's status: column "Status" of the file list, and what
// vornal-convert prints. Rows are compared against these as whole texts.
inline constexpr const char* kStatusWait = "Wait";
inline constexpr const char* kStatusDecoding = "Decoding ...";
inline constexpr const char* kStatusEncoding = "Encoding ...";
inline constexpr const char* kStatusDone = "Done.";
// A failed file's status is this prefix and the reason in a few words:
// "Failed: not a media file".
inline constexpr const char* kStatusFailedPrefix = "Failed: ";

inline std::string FailedStatus(std::string_view reason)
{
    return std::string(kStatusFailedPrefix).append(reason);
}

inline bool IsFailedStatus(std::string_view status)
{
    return status.substr(0, std::string_view(kStatusFailedPrefix).size()) == kStatusFailedPrefix;
}

inline constexpr const char* kNoHelpInstalled =
    "No help is installed for Kestrune.\n\nThe help pages were not found beside the program.";
}
