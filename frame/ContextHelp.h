#pragma once

#include <functional>
#include <vector>

#include <wx/eventfilter.h>

class wxCursor;
class wxWindow;

// The context-help mode of the main window. While it is on, the pointer over
// the window is a question arrow, and the next click on one of its panes or
// bars is taken away from that window and handed to onClick instead; Escape
// ends the mode. Clicks on the menu bar go through, so that menus open.
// Menu items and toolbar buttons arrive as commands, not clicks: the window
// intercepts those itself while IsOn().
//
// Threads: UI thread only. onClick runs inside event processing: it should
// only note what was clicked and leave anything modal for later.
class CContextHelpMode : public wxEventFilter
{
public:
    using ClickHandler = std::function<void(wxWindow& clicked)>;

    CContextHelpMode(wxWindow& frame, ClickHandler onClick);
    ~CContextHelpMode() override;

    // A pane whose content takes its clicks before the window sees them (a
    // web view does): its clicks are caught on their way down to it while
    // the mode is on, and left alone otherwise. The pane must outlive this.
    void CatchClicksOn(wxWindow& pane);

    void Begin();
    void End();
    bool IsOn() const { return m_bOn; }

    // The pointer over the window while the mode is on.
    static const wxCursor& Pointer();

    int FilterEvent(wxEvent& event) override;

    // The caught press; true when it was taken for help.
    bool OnPanePressed(wxWindow& pane);

private:
    void SetCursors(wxWindow& window, const wxCursor& cursor);

    // The toolkit's gestures on the panes of CatchClicksOn, owned here.
    std::vector<void*> m_paneGestures;

    wxWindow& m_frame;
    ClickHandler m_onClick;
    bool m_bOn = false;
};
