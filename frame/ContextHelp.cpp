/*
 * Diverts the next click in the frame to a handler, by two routes. Ordinary windows are covered by
 * an application-wide event filter, installed just while the mode is on; panes registered through
 * CatchClicksOn have a GTK gesture that stays attached and asks OnPanePressed at each press. Both
 * routes call End() before the handler, so it runs with the mode, filter and cursor already off.
 */
#include "frame/ContextHelp.h"

#include <gtk/gtk.h>

#include <wx/cursor.h>
#include <wx/event.h>
#include <wx/menu.h>
#include <wx/window.h>

CContextHelpMode::CContextHelpMode(wxWindow& frame, ClickHandler onClick)
    : m_frame(frame), m_onClick(std::move(onClick))
{
}

namespace
{
// Signal data for one pane's gesture. GLib frees it through FreePressTarget when the signal
// connection goes, so nothing else may delete it.
struct PressTarget
{
    CContextHelpMode* mode;
    wxWindow* pane;
};

void OnCaughtPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data)
{
    auto* target = static_cast<PressTarget*>(data);
    // Claimed, the press goes no further down; denied, the gesture steps
    // aside and the pane's content handles it as usual.
    gtk_gesture_set_state(GTK_GESTURE(gesture), target->mode->OnPanePressed(*target->pane) ? GTK_EVENT_SEQUENCE_CLAIMED
                                                                                           : GTK_EVENT_SEQUENCE_DENIED);
}

void FreePressTarget(gpointer data, GClosure*)
{
    delete static_cast<PressTarget*>(data);
}
}

CContextHelpMode::~CContextHelpMode()
{
    // The window is going; its cursors go with it.
    if (m_bOn)
        wxEvtHandler::RemoveFilter(this);
    for (void* gesture : m_paneGestures)
        g_object_unref(gesture);
}

void CContextHelpMode::CatchClicksOn(wxWindow& pane)
{
    GtkWidget* widget = pane.GetHandle();
    if (widget == nullptr)
        return;
    // In the capture phase the gesture sees each press before any widget
    // inside the pane does.
    GtkGesture* gesture = gtk_gesture_multi_press_new(widget);
    // Button 0 means every mouse button; a gesture otherwise listens to the primary one alone.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    g_signal_connect_data(gesture, "pressed", G_CALLBACK(OnCaughtPress), new PressTarget{this, &pane}, FreePressTarget,
                          GConnectFlags(0));
    m_paneGestures.push_back(gesture);
}

bool CContextHelpMode::OnPanePressed(wxWindow& pane)
{
    if (!m_bOn)
        return false;
    End();
    m_onClick(pane);
    return true;
}

void CContextHelpMode::Begin()
{
    // Keeps the filter registered once, to match the single RemoveFilter in End().
    if (m_bOn)
        return;
    m_bOn = true;
    wxEvtHandler::AddFilter(this);
    SetCursors(m_frame, Pointer());
}

void CContextHelpMode::End()
{
    if (!m_bOn)
        return;
    m_bOn = false;
    wxEvtHandler::RemoveFilter(this);
    SetCursors(m_frame, wxNullCursor);
}

// Built on first use, because a cursor needs the toolkit running, which a global object could not
// count on.
const wxCursor& CContextHelpMode::Pointer()
{
    static const wxCursor questionArrow(wxCURSOR_QUESTION_ARROW);
    return questionArrow;
}

void CContextHelpMode::SetCursors(wxWindow& window, const wxCursor& cursor)
{
    window.SetCursor(cursor);
    for (wxWindow* child : window.GetChildren())
    {
        // Dialogs are windows of their own.
        if (!child->IsTopLevel())
            SetCursors(*child, cursor);
    }
}

int CContextHelpMode::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN)
    {
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (window == nullptr || wxGetTopLevelParent(window) != &m_frame)
            return Event_Skip;
        // A click on the frame itself skips this loop and is taken for help; one inside a toolbar
        // climbs to the frame, finds no menu bar and is taken too.
        for (wxWindow* up = window; up != nullptr && up != &m_frame; up = up->GetParent())
        {
            if (dynamic_cast<wxMenuBar*>(up) != nullptr)
                return Event_Skip;
        }
        End();
        m_onClick(*window);
        return Event_Processed;
    }
    // Both types carry a wxKeyEvent, so the type test must stay ahead of the cast.
    if ((type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN) &&
        static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ESCAPE)
    {
        End();
        return Event_Processed;
    }
    return Event_Skip;
}
