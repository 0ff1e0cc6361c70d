#pragma once

#include <string>
#include <string_view>

#include "res/Gettext.h"
#include "res/RowState.h"
#include "res/Version.h"

// The program's own texts that are kept as constants, in English, UTF-8.
// Those marked N_() are shown translated (res::Tr, wxGetTranslation); the
// program's name is a name in every language.
namespace res
{
inline constexpr const char* kAppName = "Kestrune";
// TRANSLATORS: the About box; %s is the version number, "2.1".
inline constexpr const char* kVersionFormat = N_("Version %s");
inline constexpr const char* kCopyright = N_("Copyright (C) 2004-2026 The Kestrune developers");
inline constexpr const char* kRightsReserved = N_("All rights reserved.");

// The status bar's text when no menu item is highlighted.
inline constexpr const char* kIdleStatus = " ";

// A row's status: column "Status" of the file list, and what vornal-convert
// prints. It is written from the row's state (res/RowState.h) by
// StatusText and ShownStatus, and never read back: what a row's file has
// come to is asked of its state.
// TRANSLATORS: a row's status in the file list (a narrow column) and in
// vornal-convert's output: the file waits for its turn.
inline constexpr const char* kStatusWait = N_("Wait");
inline constexpr const char* kStatusDecoding = N_("Decoding ...");
inline constexpr const char* kStatusEncoding = N_("Encoding ...");
inline constexpr const char* kStatusDone = N_("Done.");
// The file's MP3 was there already and not older than the file: nothing
// was converted and nothing on disk changed.
inline constexpr const char* kStatusUpToDate = N_("Up to date.");
// A failed file's status is this prefix and the reason in a few words:
// "Failed: not a media file" (kStatusFailedFormat in the user's language).
inline constexpr const char* kStatusFailedPrefix = "Failed: ";
// TRANSLATORS: a row's status; %s is the reason in a few words, such as
// "not a media file".
inline constexpr const char* kStatusFailedFormat = N_("Failed: %s");

// The row's status as the list keeps it, in English: "Decoding ...",
// "Failed: not a media file". The check reads "Encoding ..." and a cancelled
// file "Wait", as the user has always seen them.
std::string StatusText(const RowState& state);

// The status in the user's language: "Fehlgeschlagen: keine Mediendatei"
// for "Failed: not a media file". Any thread.
std::string ShownStatus(const RowState& state);

// A text that names a count: the English singular and plural, each a whole
// sentence with %d where the number goes (marked NP_, shown with TrCount).
struct CountedText
{
    const char* one;
    const char* other;
};

// The sentence for the count in the user's language, the number put in.
std::string TrCount(const CountedText& text, int count);

// The desktop notification at the end of a batch that ran while the window
// was in the background: the summary, then the body, which is the first
// sentence, followed by the second when any file failed.
inline constexpr const char* kBatchEndedSummary = N_("Conversion finished");
inline constexpr CountedText kBatchFilesConverted = NP_("%d file converted.", "%d files converted.");
inline constexpr CountedText kBatchFilesFailed = NP_("%d file failed.", "%d files failed.");
// Why the desktop may not suspend while a batch runs (the desktop may show it).
inline constexpr const char* kBatchInhibitReason = N_("Converting files to MP3");

inline constexpr const char* kNoHelpInstalled =
    N_("No help is installed for Kestrune.\n\nThe help pages were not found beside the program.");
}
