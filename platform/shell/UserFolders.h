#pragma once

#include <string>

// The current user's folders. Paths are UTF-8 (the file system's own bytes).
//
// Any thread may call these; each call reads the environment afresh, so a
// caller must not change HOME, XDG_CONFIG_HOME or TMPDIR while other threads
// run.
namespace shell
{
// $HOME, else the home folder of the user's password entry; empty when
// neither gives one.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config; empty
// when there is no home folder either. Not created here.
std::string ConfigFolder();

// $TMPDIR when it is set and not empty, else "/tmp". Returned as given: the
// caller checks that it is a folder it can write into.
std::string TempFolder();

// The user's music folder (the desktop's configured one, else <home>/Music),
// created when it is missing. Empty when no such folder exists and none could
// be created, never a relative path.
std::string MusicFolder();
}
