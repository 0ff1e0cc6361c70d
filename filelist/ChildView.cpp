#include "filelist/ChildView.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_set>

#include <gio/gio.h>

#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/translation.h>

#include "convert/output/SourceRecord.h"
#include "convert/scan/MediaScan.h"
#include "filelist/FileListCommands.h"
#include "filelist/FormatThousands.h"
#include "platform/failure/Failure.h"
#include "res/Strings.h"

namespace
{
// Dropped files reach the list in batches of at most this many, or of what
// was found in this time: small enough to add without holding up the window.
constexpr std::size_t kBatchSize = 100;
constexpr std::chrono::milliseconds kBatchTime{100};
constexpr std::chrono::milliseconds kBatchPause{5};

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// The MIME type a file's name suggests, from the desktop's MIME database;
// any thread. Empty when the name suggests nothing.
std::string MimeTypeOfName(const std::string& path)
{
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    if (type == nullptr)
        return {};
    gchar* mime = g_content_type_get_mime_type(type);
    g_free(type);
    std::string result = mime != nullptr && !uncertain ? mime : "";
    g_free(mime);
    return result;
}
}

// Files and folders dropped from the file manager.
class CChildView::CDropTarget : public wxFileDropTarget
{
public:
    explicit CDropTarget(CChildView& view) : m_view(view) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        std::vector<std::string> paths;
        for (const wxString& name : names)
            paths.push_back(name.utf8_string());
        m_view.AddDroppedPaths(std::move(paths));
        return true;
    }

private:
    CChildView& m_view;
};

CChildView::~CChildView()
{
    // A search under way stops at its next entry; its thread holds nothing
    // of the view.
    if (m_pScanCancel)
        *m_pScanCancel = true;
    // What the search thread has handed over and not yet added is dropped.
    m_uiThread.Close();
    // The image list is a member and goes before the list control does.
    if (m_wndList != nullptr)
        m_wndList->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

wxWindow* CChildView::RowsWindow(wxListCtrl& list)
{
    wxWindow* rows = nullptr;
    for (wxWindow* child : list.GetChildren())
        if (rows == nullptr || child->GetPosition().y > rows->GetPosition().y)
            rows = child;
    return rows;
}

bool CChildView::Create(wxWindow* parent, wxWindowID id)
{
    if (!wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN, "listpane"))
        return false;
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    m_wndList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, GetClientSize(), wxLC_REPORT);
    if (m_wndList == nullptr || !m_wndList->GetHandle())
        return false;
    m_wndList->InsertColumn(kColumnFilename, _("Filename"), wxLIST_FORMAT_LEFT, 500);
    // TRANSLATORS: the head of the column of file sizes in kilobytes.
    m_wndList->InsertColumn(kColumnSize, _("Size(KB)"), wxLIST_FORMAT_RIGHT, 100);
    m_wndList->InsertColumn(kColumnStatus, _("Status"), wxLIST_FORMAT_LEFT, 100);
    m_wndList->SetImageList(&m_fileIcons.ImageList(), wxIMAGE_LIST_SMALL);
    m_wndList->SetDropTarget(new CDropTarget(*this));

    // The rows are drawn by a child window of the list control, below the
    // one of the column headers; it gets the mouse moves and shows the
    // tooltip of the row under the pointer.
    if (wxWindow* rows = RowsWindow(*m_wndList))
        rows->Bind(wxEVT_MOTION, &CChildView::OnListMotion, this);

    Bind(wxEVT_SIZE, &CChildView::OnSize, this);
    return true;
}

void CChildView::OnListMotion(wxMouseEvent& event)
{
    event.Skip();
    auto* rows = static_cast<wxWindow*>(event.GetEventObject());
    int flags = 0;
    const long row = m_wndList->HitTest(event.GetPosition(), flags);
    const wxString tip = FromUtf8(row >= 0 && (flags & wxLIST_HITTEST_ONITEM) ? RowToolTip(row) : std::string());
    if (tip.empty())
        rows->UnsetToolTip();
    else if (rows->GetToolTipText() != tip)
        rows->SetToolTip(tip);
}

bool CChildView::IsCellCut(long row, int column) const
{
    // The cell's text needs its own width and the margins the list draws
    // around it, and in the first column the file's icon.
    constexpr int kMargins = 12;
    int needed = m_wndList->GetTextExtent(m_wndList->GetItemText(row, column)).GetWidth() + kMargins;
    if (column == kColumnFilename)
    {
        int width = 0;
        int height = 0;
        if (m_wndList->GetImageList(wxIMAGE_LIST_SMALL) != nullptr)
            m_wndList->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, width, height);
        needed += width;
    }
    return needed > m_wndList->GetColumnWidth(column);
}

std::string CChildView::RowToolTip(long row) const
{
    if (row < 0 || row >= m_wndList->GetItemCount())
        return {};
    std::string tip = CellText(row, kColumnStatus);
    if (IsCellCut(row, kColumnFilename))
        tip = CellText(row, kColumnFilename) + "\n" + tip;
    return tip;
}

void CChildView::OnSize(wxSizeEvent& event)
{
    // The list always fills the whole view.
    if (m_wndList != nullptr)
        m_wndList->SetSize(GetClientSize());
    event.Skip();
}

CChildView::AddResult CChildView::AddFileToList(const std::string& path)
{
    AddResult result;
    if (const long existing = FindRow(path); existing >= 0)
    {
        result.outcome = AddResult::kAlreadyListed;
        result.row = existing;
        return result;
    }

    // Refused as the decode would refuse it, and in the same words; a pipe
    // or a device is refused without being opened.
    std::uint64_t length = 0;
    failure::Reason reason = failure::Reason::CannotReadFile;
    if (!ProbeMediaFile(path, length, reason))
    {
        result.outcome = AddResult::kCannotOpen;
        result.message = path + ": " + res::Tr(failure::Text(reason));
        return result;
    }

    const long row = m_wndList->InsertItem(m_wndList->GetItemCount(), FromUtf8(path), m_fileIcons.IconIndexFor(path));
    m_wndList->SetItem(row, kColumnSize, FromUtf8(FormatThousands(length)));
    ShowRowState(row, {});
    m_subfolders.erase(path);
    if (m_bScanListedFilled)
        m_scanListed.insert(path);
    result.row = row;
    return result;
}

std::string CChildView::RowSubfolder(long row) const
{
    const auto found = m_subfolders.find(CellText(row, kColumnFilename));
    return found == m_subfolders.end() ? std::string() : found->second;
}

std::string CChildView::FoundStatusText(std::uint64_t found)
{
    // TRANSLATORS: the status bar while dropped folders are searched; %s is
    // the number of media files found so far.
    return wxString::Format(_("Looking for media files: %s found"), FromUtf8(FormatCount(found))).utf8_string();
}

std::string CChildView::AddedStatusText(std::uint64_t added)
{
    // TRANSLATORS: the status bar when dropped folders have been searched;
    // %s is the number of files added.
    return wxString::Format(wxPLURAL("%s media file added", "%s media files added", added),
                            FromUtf8(FormatCount(added)))
        .utf8_string();
}

void CChildView::AddDroppedPaths(std::vector<std::string> paths)
{
    if (paths.empty())
        return;
    m_waitingDrops.push_back(std::move(paths));
    if (!m_bScanning)
        StartScan();
}

void CChildView::StartScan()
{
    if (m_waitingDrops.empty())
        return;
    std::vector<std::string> paths = std::move(m_waitingDrops.front());
    m_waitingDrops.erase(m_waitingDrops.begin());
    m_bScanning = true;
    m_nScanAdded = 0;
    m_scanListed.clear();
    m_bScanListedFilled = false;
    m_pScanCancel = std::make_shared<std::atomic<bool>>(false);
    ShowStatus(FoundStatusText(0));
    try
    {
        // Not joined: a search stuck on a slow disk must not hold the window
        // when it closes. The thread ends at its next step once the view has
        // closed its UI thread handle or the search is cancelled.
        std::thread(ScanThreadProc, m_uiThread, m_pScanCancel, std::move(paths), this).detach();
    }
    catch (const std::system_error&)
    {
        m_bScanning = false;
        m_waitingDrops.clear();
        if (m_onAddFailure)
            m_onAddFailure(_("The dropped files could not be added: no thread to search them.").utf8_string());
    }
}

void CChildView::ScanThreadProc(CUiThread ui, std::shared_ptr<std::atomic<bool>> cancel, std::vector<std::string> paths,
                                CChildView* view)
{
    // Hands the files found to the UI thread in batches small enough to add
    // without holding up the window, and often enough to show progress. The
    // search never waits for the window: while the window has not yet added
    // the last batch, or has just spent a while adding it, the next batch
    // grows instead of being handed over.
    class CSink : public IMediaScanSink
    {
    public:
        CSink(const CUiThread& ui, CChildView* view) : m_ui(ui), m_view(view) {}

        bool OnMediaFile(const MediaScanFile& file) override
        {
            const auto dot = file.path.rfind('.');
            const std::string extension = dot == std::string::npos ? std::string() : file.path.substr(dot);
            auto mime = m_mimeByExtension.find(extension);
            if (mime == m_mimeByExtension.end())
                mime = m_mimeByExtension.emplace(extension, MimeTypeOfName(file.path)).first;
            m_batch.push_back({file.path, file.subfolder, file.size, mime->second});
            ++m_found;
            if (m_batch.size() >= kBatchSize || Clock::now() - m_lastFlush > kBatchTime)
                return Flush(false);
            return true;
        }
        void OnUnreadable(const std::string& path, failure::Reason reason) override
        {
            failures.push_back(path + ": " + res::Tr(failure::Text(reason)));
        }
        bool LeavesOut(const std::string& path) override { return IsOwnOutput(path); }
        // last: the search is over, so what is left goes now.
        bool Flush(bool last)
        {
            if (m_batch.empty())
                return !m_ui.IsClosed();
            const Clock::time_point now = Clock::now();
            if (!last && (m_pace->inFlight || now.time_since_epoch().count() < m_pace->readyAt))
                return !m_ui.IsClosed();
            m_lastFlush = now;
            m_pace->inFlight = true;
            const std::uint64_t found = m_found;
            CChildView* view = m_view;
            // Queued work runs one task after the other before the toolkit's
            // own work: the window would not repaint or run its timers while
            // batches follow each other. It is left alone as long again as a
            // batch took to add.
            return m_ui.Post([view, batch = std::move(m_batch), found, pace = m_pace] {
                const Clock::time_point start = Clock::now();
                view->AddScannedFiles(batch, found);
                const Clock::time_point end = Clock::now();
                pace->readyAt = (end + std::max<Clock::duration>(end - start, kBatchPause)).time_since_epoch().count();
                pace->inFlight = false;
            });
        }

        std::vector<std::string> failures;

    private:
        using Clock = std::chrono::steady_clock;
        // Between the search and the window.
        struct Pace
        {
            std::atomic<bool> inFlight{false};
            // When the window may be given the next batch (Clock's ticks).
            std::atomic<Clock::rep> readyAt{0};
        };

        const CUiThread& m_ui;
        CChildView* m_view;
        std::vector<ScannedFile> m_batch;
        std::map<std::string, std::string> m_mimeByExtension;
        std::uint64_t m_found = 0;
        Clock::time_point m_lastFlush = Clock::now();
        std::shared_ptr<Pace> m_pace = std::make_shared<Pace>();
    };

    try
    {
        CSink sink(ui, view);
        if (ScanMediaPaths(paths, sink, cancel.get()) && sink.Flush(true))
            ui.Post([view, failures = std::move(sink.failures)] { view->EndScan(failures); });
    }
    catch (const std::exception&)
    {
        // Out of memory while listing: what was found so far stays listed.
        ui.Post([view] { view->EndScan({}); });
    }
}

void CChildView::AddScannedFiles(const std::vector<ScannedFile>& files, std::uint64_t foundSoFar)
{
    if (!m_bScanListedFilled)
    {
        for (long row = 0; row < m_wndList->GetItemCount(); ++row)
            m_scanListed.insert(CellText(row, kColumnFilename));
        m_bScanListedFilled = true;
    }

    m_wndList->Freeze();
    for (const ScannedFile& file : files)
    {
        if (!m_scanListed.insert(file.path).second)
            continue;
        const long row = m_wndList->InsertItem(m_wndList->GetItemCount(), FromUtf8(file.path),
                                               m_fileIcons.IconIndexFor(file.path, file.mimeType));
        m_wndList->SetItem(row, kColumnSize, FromUtf8(FormatThousands(file.size)));
        ShowRowState(row, {});
        if (file.subfolder.empty())
            m_subfolders.erase(file.path);
        else
            m_subfolders[file.path] = file.subfolder;
        ++m_nScanAdded;
    }
    m_wndList->Thaw();
    ShowStatus(FoundStatusText(foundSoFar));
}

void CChildView::EndScan(const std::vector<std::string>& failures)
{
    m_bScanning = false;
    m_pScanCancel.reset();
    m_scanListed.clear();
    m_bScanListedFilled = false;
    ShowStatus(AddedStatusText(m_nScanAdded));
    if (!failures.empty() && m_onAddFailure)
        m_onAddFailure(filelist::CannotAddMessage(failures));
    StartScan();
}

void CChildView::ShowStatus(const std::string& text)
{
    auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame);
    if (frame != nullptr && frame->GetStatusBar() != nullptr)
        frame->SetStatusText(FromUtf8(text));
}

int CChildView::GetRowCount() const
{
    return RowCount();
}

std::string CChildView::GetRowPath(int row) const
{
    return CellText(row, kColumnFilename);
}

std::string CChildView::GetRowSubfolder(int row) const
{
    return RowSubfolder(row);
}

RowState CChildView::GetRowState(int row) const
{
    const auto found = m_states.find(CellText(row, kColumnFilename));
    return found == m_states.end() ? RowState{} : found->second;
}

void CChildView::SetRowState(int row, const RowState& state)
{
    ShowRowState(row, state);
}

void CChildView::ShowRowState(long row, const RowState& state)
{
    m_states[CellText(row, kColumnFilename)] = state;
    m_wndList->SetItem(row, kColumnStatus, FromUtf8(res::ShownStatus(state)));
}

int CChildView::RowCount() const
{
    return m_wndList->GetItemCount();
}

std::string CChildView::CellText(long row, int column) const
{
    return m_wndList->GetItemText(row, column).utf8_string();
}

bool CChildView::IsRowSelected(long row) const
{
    return m_wndList->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
}

void CChildView::DeleteRow(long row)
{
    m_states.erase(CellText(row, kColumnFilename));
    m_wndList->DeleteItem(row);
}

long CChildView::FindRow(const std::string& path) const
{
    for (long row = 0; row < m_wndList->GetItemCount(); ++row)
    {
        if (CellText(row, kColumnFilename) == path)
            return row;
    }
    return -1;
}

int CChildView::RowIcon(long row) const
{
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    if (!m_wndList->GetItem(item))
        return -1;
    return item.GetImage();
}
