#pragma once

#include <wx/debug.h>
#include <wx/string.h>

// Window and command identifiers. The command numbers are the window ids of
// the menu items, toolbar buttons and accelerators that carry them.
//
// Several of them lie above 32767 (the help, About, Exit and bar commands,
// the bars and the list pane). They stay: they are the numbers these
// commands and windows have always been known by, and GTK keeps any int as
// an id. wxWidgets checks menu and window ids against the 16-bit range that
// another platform's menus and controls need, and would assert on each of
// them; AllowCommandIdsAbove32767() lets exactly those two checks through.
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

    // Accelerators only; nothing handles them, so they do nothing and the
    // key stays with the control that has the focus.
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,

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

namespace detail
{
inline wxAssertHandler_t g_previousAssertHandler = nullptr;

inline void FilterIdRangeAsserts(const wxString& file, int line, const wxString& func, const wxString& cond,
                                 const wxString& msg)
{
    if ((file.EndsWith("menucmn.cpp") && msg == "invalid itemid value") ||
        (file.EndsWith("wincmn.cpp") && msg == "invalid id value"))
        return;
    if (g_previousAssertHandler != nullptr)
        g_previousAssertHandler(file, line, func, cond, msg);
}
}

// Lets the two id range checks pass; every other assertion goes on to the
// handler that was in place. Call once, where the program (or a test
// program) starts, after setting any handler of its own. UI thread.
inline void AllowCommandIdsAbove32767()
{
    static const bool installed = [] {
        detail::g_previousAssertHandler = wxSetAssertHandler(detail::FilterIdRangeAsserts);
        return true;
    }();
    (void)installed;
}
}
