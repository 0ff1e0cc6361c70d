#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/window.h>

#include "filelist/FileIcons.h"
#include "filelist/UiThreadCall.h"

// The list pane: a host window whose only child is the file list, a report
// list with the columns "Filename" (the full path), "Size(KB)" and "Status".
// The list is the only store of the files to convert; a row is known by its
// path, compared exactly (whole text, case-sensitive).
//
// Threads: the window and its rows belong to the UI thread. SetFileStatus may
// also be called from a worker thread (see there).
class CChildView : public wxWindow
{
public:
    enum Column
    {
        kColumnFilename = 0,
        kColumnSize = 1,
        kColumnStatus = 2,
    };

    // What became of a file given to AddFileToList.
    struct AddResult
    {
        enum Outcome
        {
            kAdded,
            kAlreadyListed, // a row holds this path already; nothing added
            kCannotOpen,    // no row added; message names the file and why
        };
        Outcome outcome = kAdded;
        long row = -1; // the new row, or the row that holds the path already
        std::string message;
    };

    CChildView() = default;
    ~CChildView() override;

    // Creates the view and its list as a visible child of parent. False when
    // either window cannot be made.
    bool Create(wxWindow* parent, wxWindowID id);

    // Appends a row for one file: its path, its icon, its size in thousands of
    // bytes and the status "Wait". The file must open for reading; one that
    // does not (missing, unreadable, a folder) adds no row. UI thread.
    AddResult AddFileToList(const std::string& path);

    // Sets the status of the first row whose path equals path exactly; no row,
    // no change. Tests only: the program sets a row's status one way, on the
    // UI thread, through the frame's IConversionHost::SetRowStatus. From a
    // worker thread the change is carried out on the UI thread and the call
    // returns when it is done there (or at once, doing nothing, when the view
    // has gone meanwhile).
    void SetFileStatus(const std::string& path, const std::string& status);

    // Row access for the list commands and tests. UI thread.
    int RowCount() const;
    std::string CellText(long row, int column) const;
    bool IsRowSelected(long row) const;
    void DeleteRow(long row);
    long FindRow(const std::string& path) const;
    int RowIcon(long row) const;

    // What workers reach the view through; it outlives the view and turns
    // every call into a no-op once the view is gone.
    const std::shared_ptr<CUiThreadCall>& UiCall() const { return m_pUiCall; }

    CFileIconList& FileIcons() { return m_fileIcons; }

    wxListCtrl* m_wndList = nullptr;

private:
    void OnSize(wxSizeEvent& event);

    CFileIconList m_fileIcons;
    std::shared_ptr<CUiThreadCall> m_pUiCall = CUiThreadCall::Make();
};
