/*
 * Carries out the list commands on the view's rows, with the user's answers and messages going
 * through IUserPrompts. Nothing is kept between calls: each command reads the rows afresh by
 * index, so an index is good only until a row is deleted.
 */
#include "filelist/FileListCommands.h"

#include <algorithm>

#include "filelist/ChildView.h"
#include "filelist/UserPrompts.h"

namespace filelist
{
void AddMediaFiles(CChildView& view, IUserPrompts& prompts, wxWindow* parent)
{
    const auto chosen = prompts.ChooseMediaFiles(parent);
    if (!chosen)
        return;

    std::vector<std::string> failures;
    for (const std::string& path : *chosen)
    {
        const CChildView::AddResult result = view.AddFileToList(path);
        // A path that is already listed passes silently; only files that could not be opened are
        // gathered for the single message.
        if (result.outcome == CChildView::AddResult::kCannotOpen)
            failures.push_back(result.message);
    }
    if (!failures.empty())
        prompts.ShowMessage(parent, CannotAddMessage(failures), true);
}

std::string CannotAddMessage(const std::vector<std::string>& failures)
{
    // The count of failures picks the singular or plural heading, in the user's language.
    std::string text =
        wxPLURAL("This file could not be added:\n\n", "These files could not be added:\n\n", failures.size())
            .utf8_string();
    for (const std::string& failure : failures)
        text += failure + "\n";
    return text;
}

void RemoveSelected(CChildView& view, IUserPrompts& prompts, wxWindow* parent)
{
    // The constants are only marked for translation where they are defined, so they are translated
    // here, at the time of asking.
    if (!prompts.AskYesNo(parent, wxGetTranslation(kRemoveQuestion).utf8_string(),
                          wxGetTranslation(kRemoveTitle).utf8_string()))
        return;
    // From the last row down, so the rows still to visit keep their index.
    for (long row = view.RowCount() - 1; row >= 0; --row)
    {
        if (view.IsRowSelected(row))
            view.DeleteRow(row);
    }
}

void RemoveDone(CChildView& view)
{
    // Downwards here too: after row 2 is deleted the old row 3 becomes row 2, and an upward loop
    // would step over it.
    for (long row = view.RowCount() - 1; row >= 0; --row)
    {
        if (view.GetRowState(row).HasMp3())
            view.DeleteRow(row);
    }
}

std::string SourceFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // The slash is kept, so "/a.wma" gives "/" and not an empty text, which means no folder.
    return path.substr(0, slash + 1);
}

std::vector<std::string> DistinctSourceFolders(const CChildView& view)
{
    std::vector<std::string> folders;
    for (long row = 0; row < view.RowCount(); ++row)
    {
        const std::string folder = SourceFolderOf(view.CellText(row, CChildView::kColumnFilename));
        // A bare file name has no folder to show; every path the dialog gives
        // is absolute, so this only guards against surprises.
        if (folder.empty())
            continue;
        // A linear search of the result keeps the folders in row order without a second container.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}
}
