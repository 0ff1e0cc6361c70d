#include "filelist/ChildView.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/settings.h>

#include "filelist/FormatThousands.h"
#include "res/Strings.h"

namespace
{
wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// Why something that is not a regular file cannot be a row.
const char* NotAFileReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

// Opens the file the way adding it needs: for reading, an existing regular
// file. Returns its length, or an error text that says why it cannot be
// added. Never blocks: what is not a regular file is refused from its
// stat, before any open (opening a pipe waits for a writer for ever, and
// opening a device can do things), and the open itself does not wait
// should a pipe take the file's place in between.
bool ReadFileLength(const std::string& path, std::uint64_t& length, std::string& reason)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        reason = NotAFileReason(info.st_mode);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    const bool statted = ::fstat(fd, &info) == 0;
    const int statError = errno;
    ::close(fd);
    if (!statted)
    {
        reason = std::strerror(statError);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        reason = NotAFileReason(info.st_mode);
        return false;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}
}

CChildView::~CChildView()
{
    // Workers waiting on the view are released and later calls do nothing.
    m_pUiCall->Close();
    // The image list is a member and goes before the list control does.
    if (m_wndList != nullptr)
        m_wndList->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

bool CChildView::Create(wxWindow* parent, wxWindowID id)
{
    if (!wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN, "listpane"))
        return false;
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    m_wndList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, GetClientSize(), wxLC_REPORT);
    if (m_wndList == nullptr || !m_wndList->GetHandle())
        return false;
    m_wndList->InsertColumn(kColumnFilename, "Filename", wxLIST_FORMAT_LEFT, 500);
    m_wndList->InsertColumn(kColumnSize, "Size(KB)", wxLIST_FORMAT_RIGHT, 100);
    m_wndList->InsertColumn(kColumnStatus, "Status", wxLIST_FORMAT_LEFT, 100);
    m_wndList->SetImageList(&m_fileIcons.ImageList(), wxIMAGE_LIST_SMALL);

    Bind(wxEVT_SIZE, &CChildView::OnSize, this);
    return true;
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

    std::uint64_t length = 0;
    std::string reason;
    if (!ReadFileLength(path, length, reason))
    {
        result.outcome = AddResult::kCannotOpen;
        result.message = path + ": " + reason;
        return result;
    }

    const long row = m_wndList->InsertItem(m_wndList->GetItemCount(), FromUtf8(path),
                                           m_fileIcons.IconIndexFor(path));
    m_wndList->SetItem(row, kColumnSize, FromUtf8(FormatThousands(length)));
    m_wndList->SetItem(row, kColumnStatus, res::kStatusWait);
    result.row = row;
    return result;
}

void CChildView::SetFileStatus(const std::string& path, const std::string& status)
{
    m_pUiCall->RunAndWait([this, &path, &status] {
        // The count is read again before every step: rows may have gone.
        for (long row = 0; row < m_wndList->GetItemCount(); ++row)
        {
            if (CellText(row, kColumnFilename) == path)
            {
                m_wndList->SetItem(row, kColumnStatus, FromUtf8(status));
                return;
            }
        }
    });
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
