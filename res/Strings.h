#pragma once

// The program's own texts: window title, menu texts and the status-bar
// prompts of the commands, the About box. They are shown exactly as written
// here. UTF-8.
namespace res
{
inline constexpr const char* kAppName = "Kestrune";
inline constexpr const char* kVersionText = "Version 2.1";
inline constexpr const char* kCopyright = "Copyright (C) 2004-2026 The Kestrune developers";
inline constexpr const char* kRightsReserved = "All rights reserved.";

// The status bar's text when no menu item is highlighted.
inline constexpr const char* kIdleStatus = " ";

inline constexpr const char* kNoHelpInstalled =
    "No help is installed for Kestrune.\n\nThe help pages were not found beside the program.";
}
