#pragma once

#include <wx/translation.h>

#include <string>
#include <vector>

class CChildView;
class IUserPrompts;
class wxWindow;

// The bodies of the list commands of the File menu. The frame binds the
// commands and calls these with its list pane and its prompts.
//
// Threads: UI thread only.
namespace filelist
{
inline constexpr const char* kRemoveQuestion = wxTRANSLATE("Are you sure to remove selected items?");
inline constexpr const char* kRemoveTitle = wxTRANSLATE("Confirmation");

// Asks for files and adds each chosen one, in the dialog's order. A file
// already in the list is not added again; a file that cannot be opened adds
// no row, and one message at the end names every such file. The others are
// added all the same.
void AddMediaFiles(CChildView& view, IUserPrompts& prompts, wxWindow* parent);

// The message that names files that could not be added, one "path: reason"
// a line.
std::string CannotAddMessage(const std::vector<std::string>& failures);

// Asks the "Confirmation" question (also with nothing selected) and on Yes
// removes the selected rows.
void RemoveSelected(CChildView& view, IUserPrompts& prompts, wxWindow* parent);

// Removes every row whose file has its MP3: "Done." or "Up to date.". No
// question asked.
void RemoveDone(CChildView& view);

// The folder part of a source path, with its separator at the end
// ("/music/a.wma" gives "/music/"); empty when the path names no folder.
std::string SourceFolderOf(const std::string& path);

// The folders that receive the outputs when they are written beside their
// sources: each distinct source folder once (compared exactly), in the order
// of the rows where it first appears.
std::vector<std::string> DistinctSourceFolders(const CChildView& view);
}
