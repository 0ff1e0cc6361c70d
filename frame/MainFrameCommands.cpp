// The main window's commands: its menus, its toolbar and the handler or
// enable rule each command is bound to.

#include "frame/MainFrame.h"

#include <wx/menu.h>
#include <wx/toolbar.h>

#include "frame/FramePictures.h"
#include "res/Resource.h"

using namespace res;

namespace
{
// One menu row. The texts are UTF-8 and stay untranslated here: wxTRANSLATE only marks them for
// the message catalogue, and MakeMenu looks them up at run time.
struct MenuEntry
{
    int id; // 0: a separator
    const char* text;
    const char* prompt;
    wxItemKind kind = wxITEM_NORMAL;
};

// The letter after each & is the item's access key and is unique within this menu, which is why
// Remove Done uses E and Cancel uses N.
const MenuEntry kFileMenu[] = {
    {ID_FILE_ADD_MEDIA_FILES, wxTRANSLATE("&Add Media Files ..."), wxTRANSLATE("Add MP3 files into list-ctrl")},
    {ID_FILE_REMOVE_SELECTED, wxTRANSLATE("&Remove Selected"), wxTRANSLATE("Remove selected file from list")},
    {ID_FILE_REMOVE_DONE, wxTRANSLATE("R&emove Done"), wxTRANSLATE("Remove the items which are marked 'done'")},
    {0, nullptr, nullptr},
    {ID_FILE_OPEN_OUTPUT_FOLDER, wxTRANSLATE("&Open Output Folder"),
     wxTRANSLATE("Open the folder which is includes the output files")},
    {0, nullptr, nullptr},
    {ID_FILE_CONVERT_ALL, wxTRANSLATE("&Convert all to MP3 ..."), wxTRANSLATE("Re-encode files")},
    {ID_FILE_CANCEL_CONVERSION, wxTRANSLATE("Ca&ncel Conversion"), wxTRANSLATE("Cancel and stop current conversion")},
    {0, nullptr, nullptr},
    {ID_FILE_SETTINGS, wxTRANSLATE("&Settings"), wxTRANSLATE("Show settings window")},
    {0, nullptr, nullptr},
    {ID_APP_EXIT, wxTRANSLATE("E&xit"), wxTRANSLATE("Quit the application; prompts to save documents")},
};

// Check items, because their update handlers call Check() to show whether the bar is visible. The
// commands flip the bar's own state and do not read the tick.
const MenuEntry kViewMenu[] = {
    {ID_VIEW_TOOLBAR, wxTRANSLATE("&Tool Bar"), wxTRANSLATE("Show or hide the toolbar"), wxITEM_CHECK},
    {ID_VIEW_STATUS_BAR, wxTRANSLATE("&Status Bar"), wxTRANSLATE("Show or hide the status bar"), wxITEM_CHECK},
};

const MenuEntry kHelpMenu[] = {
    {ID_HELP_FINDER, wxTRANSLATE("&Help Topics"), wxTRANSLATE("List Help topics")},
    {0, nullptr, nullptr},
    {ID_APP_ABOUT, wxTRANSLATE("&About ..."), wxTRANSLATE("Display program information, version number and copyright")},
};

// Taking the array by reference lets N follow the table, so a row can be added without touching a
// count. The caller owns the returned menu until it appends it to a menu bar.
template <std::size_t N>
wxMenu* MakeMenu(const MenuEntry (&entries)[N])
{
    auto* menu = new wxMenu;
    for (const MenuEntry& entry : entries)
    {
        // Separator rows have null texts, so they must be sorted out before the strings are
        // converted.
        if (entry.id == 0)
            menu->AppendSeparator();
        else
            menu->Append(entry.id, wxGetTranslation(wxString::FromUTF8(entry.text)),
                         wxGetTranslation(wxString::FromUTF8(entry.prompt)), entry.kind);
    }
    return menu;
}

// Toolbar buttons, left to right; 0 is a separator. The pictures come in the
// order of the buttons.
const int kToolButtons[] = {
    ID_FILE_ADD_MEDIA_FILES,
    ID_FILE_REMOVE_SELECTED,
    0,
    ID_FILE_CONVERT_ALL,
    ID_FILE_OPEN_OUTPUT_FOLDER,
    0,
    ID_FILE_SETTINGS,
    ID_HELP,
};

}

// Ownership passes along: the bar takes each menu, and the frame takes the bar. The titles are
// translated on the spot with _(), unlike the table texts.
void CMainFrame::CreateMenuBar()
{
    auto* menuBar = new wxMenuBar;
    menuBar->Append(MakeMenu(kFileMenu), _("&File"));
    menuBar->Append(MakeMenu(kViewMenu), _("&View"));
    menuBar->Append(MakeMenu(kHelpMenu), _("&Help"));
    SetMenuBar(menuBar);
}

// A false result makes Create() give up and destroy the window.
bool CMainFrame::MakeToolBar()
{
    // No tooltips and no prompts: the buttons carry no help texts.
    m_wndToolBar = wxFrame::CreateToolBar(wxTB_HORIZONTAL | wxBORDER_NONE, IDW_TOOLBAR);
    if (m_wndToolBar == nullptr)
        return false;
    // Must precede AddTool, so that the tools are laid out for this picture size.
    m_wndToolBar->SetToolBitmapSize(wxSize(kToolbarPictureSize, kToolbarPictureSize));

    const std::vector<Picture> pictures = DrawToolbarPictures();
    std::size_t picture = 0;
    // The picture index advances for buttons only, which keeps it in step across separators:
    // ID_FILE_CONVERT_ALL is the fourth entry but takes pictures[2]. The six buttons need at least
    // six pictures, so a new button needs its picture at the same place in the drawing order.
    for (int id : kToolButtons)
    {
        if (id == 0)
        {
            m_wndToolBar->AddSeparator();
            continue;
        }
        const wxImage image = PictureToImage(pictures[picture++]);
        // The disabled form: the same picture in grey.
        const wxImage grey = image.ConvertToGreyscale().ChangeLightness(140);
        m_wndToolBar->AddTool(id, wxEmptyString, wxBitmap(image), wxBitmap(grey), wxITEM_NORMAL);
    }
    // The tools take effect only once realized, so this comes after the last AddTool.
    return m_wndToolBar->Realize();
}

// Create() calls this after the panes, bars and conversion controller exist, because the handlers
// and enable rules use those pointers unchecked. A menu item, toolbar button and accelerator with
// the same id all arrive as wxEVT_MENU, so one binding serves them all.
void CMainFrame::BindCommands()
{
    Bind(wxEVT_MENU, &CMainFrame::OnAddMediaFiles, this, ID_FILE_ADD_MEDIA_FILES);
    Bind(wxEVT_MENU, &CMainFrame::OnConvertAll, this, ID_FILE_CONVERT_ALL);
    Bind(wxEVT_MENU, &CMainFrame::OnRemoveSelected, this, ID_FILE_REMOVE_SELECTED);
    Bind(wxEVT_MENU, &CMainFrame::OnSettings, this, ID_FILE_SETTINGS);
    Bind(wxEVT_MENU, &CMainFrame::OnOpenOutputFolder, this, ID_FILE_OPEN_OUTPUT_FOLDER);
    Bind(wxEVT_MENU, &CMainFrame::OnCancelConversion, this, ID_FILE_CANCEL_CONVERSION);
    Bind(wxEVT_MENU, &CMainFrame::OnRemoveDone, this, ID_FILE_REMOVE_DONE);
    Bind(wxEVT_MENU, &CMainFrame::OnExit, this, ID_APP_EXIT);
    Bind(wxEVT_MENU, &CMainFrame::OnViewToolBar, this, ID_VIEW_TOOLBAR);
    Bind(wxEVT_MENU, &CMainFrame::OnViewStatusBar, this, ID_VIEW_STATUS_BAR);
    for (int id : {ID_HELP_FINDER, ID_HELP, ID_CONTEXT_HELP, ID_DEFAULT_HELP})
        Bind(wxEVT_MENU, &CMainFrame::OnHelp, this, id);

    // One rule for five commands: each is enabled or disabled by the controller's
    // OnUpdateNotConverting(), in the menu and on the toolbar alike.
    for (int id : {ID_FILE_ADD_MEDIA_FILES, ID_FILE_CONVERT_ALL, ID_FILE_REMOVE_SELECTED, ID_FILE_SETTINGS,
                   ID_FILE_OPEN_OUTPUT_FOLDER})
        Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateNotConverting, this, id);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCancelConversion, this, ID_FILE_CANCEL_CONVERSION);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateRemoveDone, this, ID_FILE_REMOVE_DONE);
    // Back and Forward follow two flags that start false and change only when OnBrowserCmdState
    // receives a report from the browser pane.
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateGoForward, this, ID_GO_FORWARD);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateGoBack, this, ID_GO_BACK);
    Bind(wxEVT_MENU, &CMainFrame::OnGoBack, this, ID_GO_BACK);
    Bind(wxEVT_MENU, &CMainFrame::OnGoForward, this, ID_GO_FORWARD);
    Bind(wxEVT_MENU, &CMainFrame::OnStopLoading, this, ID_STOP_LOADING);
    Bind(wxEVT_MENU, &CMainFrame::OnRefreshPage, this, ID_REFRESH_PAGE);
    // Bound without an id, so the report is accepted whatever id it carries.
    Bind(WM_BROWSERCMDSTATE, &CMainFrame::OnBrowserCmdState, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewToolBar, this, ID_VIEW_TOOLBAR);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewStatusBar, this, ID_VIEW_STATUS_BAR);

    // The size, paint and focus handlers do not call Skip(), so the base class's own handling does
    // not follow them. OnActivate and OnIconize do skip, and the toolkit carries on after them.
    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(wxEVT_PAINT, &CMainFrame::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, &CMainFrame::OnSetFocus, this);
    Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
}
