#pragma once

// Window and command identifiers. The command numbers are the window ids of
// the menu items, toolbar buttons and accelerators that carry them.
namespace res
{
enum CommandId : int
{
    ID_FILE_REMOVE_SELECTED = 32772,
    ID_FILE_CONVERT_ALL = 32773,
    ID_FILE_ADD_MEDIA_FILES = 32774,
    ID_FILE_SETTINGS = 32775,
    ID_FILE_OPEN_OUTPUT_FOLDER = 32776,
    ID_FILE_CANCEL_CONVERSION = 32777,
    ID_FILE_REMOVE_DONE = 32778,
    ID_GO_BACK = 32787,
    ID_GO_FORWARD = 32788,
    ID_STOP_LOADING = 32789,
    ID_REFRESH_PAGE = 32790,

    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_CONTEXT_HELP = 57669,
    ID_HELP = 57670,
    ID_DEFAULT_HELP = 57671,

    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

enum WindowId : int
{
    IDW_TOOLBAR = 59392,
    IDW_STATUS_BAR = 59393,
    IDW_PANE_FIRST = 59648, // the list pane
    IDW_BROWSER_PANE = 0,
};
}
