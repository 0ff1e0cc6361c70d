#include "frame/ContextHelp.h"

#include <wx/cursor.h>
#include <wx/event.h>
#include <wx/menu.h>
#include <wx/window.h>

CContextHelpMode::CContextHelpMode(wxWindow& frame, ClickHandler onClick)
    : m_frame(frame), m_onClick(std::move(onClick))
{
}

CContextHelpMode::~CContextHelpMode()
{
    // The window is going; its cursors go with it.
    if (m_bOn)
        wxEvtHandler::RemoveFilter(this);
}

void CContextHelpMode::Begin()
{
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
        auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
        if (window == nullptr || wxGetTopLevelParent(window) != &m_frame)
            return Event_Skip;
        for (wxWindow* up = window; up != nullptr && up != &m_frame; up = up->GetParent())
        {
            if (wxDynamicCast(up, wxMenuBar) != nullptr)
                return Event_Skip;
        }
        End();
        m_onClick(*window);
        return Event_Processed;
    }
    if ((type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN) &&
        static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ESCAPE)
    {
        End();
        return Event_Processed;
    }
    return Event_Skip;
}
