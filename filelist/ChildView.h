#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/listctrl.h>
#include <wx/window.h>

#include "convert/batch/ConversionHost.h"
#include "filelist/FileIcons.h"
#include "filelist/UiThread.h"

// The list pane: a host window whose only child is the file list, a report
// list with the columns "Filename" (the full path), "Size(KB)" and "Status".
// The list is the only store of the files to convert; a row is known by its
// path, compared exactly (whole text, case-sensitive). The conversion reads
// and changes the rows through IConversionRows; a row's status column shows
// the state of its file.
//
// Threads: the window and its rows belong to the UI thread.
class CChildView : public wxWindow, public IConversionRows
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

    // Files and folders dropped on the list (or given otherwise), added as
    // "Add Media Files ..." adds them: a folder stands for every media file
    // in it and its subfolders (see ScanMediaPaths), whose rows remember
    // their subfolder; a path already in the list is not added again; what
    // cannot be read adds no row and is named, at the end, through the
    // failure handler. The search runs on a thread of its own and rows come
    // in in batches, so the list stays usable; the status bar of the frame
    // around the view counts the files found. Paths dropped while a search
    // runs are searched after it. UI thread.
    void AddDroppedPaths(std::vector<std::string> paths);
    // A search of dropped paths is under way or waiting.
    bool IsAddingDroppedFiles() const { return m_bScanning; }

    // Told, on the UI thread, the message that names the dropped files that
    // could not be added ("This file could not be added: ...").
    void SetAddFailureHandler(std::function<void(const std::string& message)> handler)
    {
        m_onAddFailure = std::move(handler);
    }

    // Where the row's file lies below a folder that was added whole, empty
    // for a file added by itself.
    std::string RowSubfolder(long row) const;

    // What the pointer resting on a row shows: the row's whole status, which
    // the narrow Status column cuts ("Failed: not a m..."), and the whole
    // path above it when the Filename column cuts that too. Empty for no row.
    std::string RowToolTip(long row) const;
    // The list control's child that draws the rows (and gets the mouse
    // moves over them).
    static wxWindow* RowsWindow(wxListCtrl& list);

    // The status bar texts while dropped folders are searched and after.
    static std::string FoundStatusText(std::uint64_t found);
    static std::string AddedStatusText(std::uint64_t added);

    // IConversionRows: the rows as the conversion sees them. UI thread.
    int GetRowCount() const override;
    std::string GetRowPath(int row) const override;
    std::string GetRowSubfolder(int row) const override;
    RowState GetRowState(int row) const override;
    void SetRowState(int row, const RowState& state) override;

    // Row access for the list commands and tests. UI thread.
    int RowCount() const;
    std::string CellText(long row, int column) const;
    bool IsRowSelected(long row) const;
    void DeleteRow(long row);
    long FindRow(const std::string& path) const;
    int RowIcon(long row) const;

    CFileIconList& FileIcons() { return m_fileIcons; }

    wxListCtrl* m_wndList = nullptr;

private:
    struct ScannedFile
    {
        std::string path;
        std::string subfolder;
        std::uint64_t size = 0;
        std::string mimeType;
    };
    class CDropTarget;

    void OnSize(wxSizeEvent& event);
    void OnListMotion(wxMouseEvent& event);
    bool IsCellCut(long row, int column) const;
    void StartScan();
    // Runs on the search thread; reaches the view only through ui.
    static void ScanThreadProc(CUiThread ui, std::shared_ptr<std::atomic<bool>> cancel, std::vector<std::string> paths,
                               CChildView* view);
    void AddScannedFiles(const std::vector<ScannedFile>& files, std::uint64_t foundSoFar);
    void EndScan(const std::vector<std::string>& failures);
    void ShowStatus(const std::string& text);
    // Gives the row its state and shows its status in the user's language.
    void ShowRowState(long row, const RowState& state);

    CFileIconList m_fileIcons;
    CUiThread m_uiThread;

    // Subfolders of rows from added folders, by path.
    std::unordered_map<std::string, std::string> m_subfolders;
    // Rows' states, by path; a row that has none is waiting.
    std::unordered_map<std::string, RowState> m_states;
    std::function<void(const std::string&)> m_onAddFailure;
    bool m_bScanning = false;
    std::vector<std::vector<std::string>> m_waitingDrops;
    std::shared_ptr<std::atomic<bool>> m_pScanCancel;
    std::uint64_t m_nScanAdded = 0;
    // The paths listed, kept while a search adds rows, so that each batch
    // need not read every row again. Rows added meanwhile by the Add
    // command go in too.
    std::unordered_set<std::string> m_scanListed;
    bool m_bScanListedFilled = false;
};
