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
// vornal-convert prints. What a status means is asked only through the
// questions below, never by comparing texts elsewhere.
inline constexpr const char* kStatusWait = "Wait";
inline constexpr const char* kStatusDecoding = "Decoding ...";
inline constexpr const char* kStatusEncoding = "Encoding ...";
inline constexpr const char* kStatusDone = "Done.";
// The file's MP3 was there already and not older than the file: nothing
// was converted and nothing on disk changed.
inline constexpr const char* kStatusUpToDate = "Up to date.";
// A failed file's status is this prefix and the reason in a few words:
// "Failed: not a media file".
inline constexpr const char* kStatusFailedPrefix = "Failed: ";

inline std::string FailedStatus(std::string_view reason)
{
    return std::string(kStatusFailedPrefix).append(reason);
}

// The file is in a stage of its conversion: being decoded or encoded.
inline bool IsInStageStatus(std::string_view status)
{
    return status == kStatusDecoding || status == kStatusEncoding;
}

// The file's MP3 was up to date, so it was skipped.
inline bool IsUpToDateStatus(std::string_view status)
{
    return status == kStatusUpToDate;
}

// The file has its MP3: it was converted, or its MP3 was up to date.
inline bool IsDoneStatus(std::string_view status)
{
    return status == kStatusDone || IsUpToDateStatus(status);
}

// The file's conversion failed.
inline bool IsFailedStatus(std::string_view status)
{
    return status.substr(0, std::string_view(kStatusFailedPrefix).size()) == kStatusFailedPrefix;
}

// A text that names a count: the English singular and plural, each a whole
// sentence with %d where the number goes.
struct CountedText
{
    const char* one;
    const char* other;
};

// The desktop notification at the end of a batch that ran while the window
// was in the background: the summary, then the body, which is the first
// sentence, followed by the second when any file failed.
inline constexpr const char* kBatchEndedSummary = "Conversion finished";
inline constexpr CountedText kBatchFilesConverted = {"%d file converted.", "%d files converted."};
inline constexpr CountedText kBatchFilesFailed = {"%d file failed.", "%d files failed."};
// Why the desktop may not suspend while a batch runs (the desktop may show it).
inline constexpr const char* kBatchInhibitReason = "Converting files to MP3";

inline constexpr const char* kNoHelpInstalled =
    "No help is installed for Kestrune.\n\nThe help pages were not found beside the program.";
}
