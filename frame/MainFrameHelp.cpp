// Help from the main window: the installed help pages, F1 on the part that
// has the focus, and the topic of what is clicked in context-help mode.

#include "frame/MainFrame.h"

#include <filesystem>

#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "frame/HelpTopics.h"
#include "platform/shell/ProgramPaths.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "res/Translations.h"

using namespace res;

std::filesystem::path CMainFrame::InstalledHelpContents()
{
    return shell::ProgramDataPage("help", "index.html", res::UiLanguage());
}

void CMainFrame::OnHelp(wxCommandEvent& event)
{
    switch (event.GetId())
    {
    case ID_CONTEXT_HELP:
        m_contextHelp.Begin();
        break;
    case ID_HELP:
        // With no window in focus the topic falls back to the contents page, because TopicOfWindow
        // leaves its loop at once on null.
        OpenHelpTopic(TopicOfWindow(wxWindow::FindFocus()));
        break;
    default:
        OpenHelpTopic(help::kContents);
        break;
    }
}

void CMainFrame::OpenHelpTopic(const std::string& topic)
{
    const std::filesystem::path& contents = m_helpContents;
    std::error_code error;
    // The overload with an error code returns false rather than throwing, so a page that is
    // missing or can't be examined ends in the message below.
    if (!contents.empty() && std::filesystem::is_regular_file(contents, error))
        m_pPrompts->OpenPage(contents.string(), topic);
    else
        m_pPrompts->ShowMessage(this, Tr(kNoHelpInstalled), false);
}

std::string CMainFrame::TopicOfWindow(const wxWindow* window) const
{
    // Climbs from the window towards the frame, so a control nested inside a pane or bar gets the
    // topic of that pane or bar. Reaching the frame itself or a null parent means no known part
    // matched.
    for (; window != nullptr && window != this; window = window->GetParent())
    {
        if (window == m_wndView)
            return help::kListPaneTopic;
        if (window == m_wndBrowser)
            return help::kBrowserPaneTopic;
        if (window == m_wndToolBar)
            return help::kToolBarTopic;
        if (window == m_wndStatusBar)
            return help::kStatusBarTopic;
    }
    return help::kContents;
}

bool CMainFrame::TryBefore(wxEvent& event)
{
    // This runs before the frame's own handlers, so in context-help mode a chosen command is
    // explained and not carried out. wxWidgets gives toolbar clicks the same event type as menu
    // choices, so both are caught.
    if (m_contextHelp.IsOn() && event.GetEventType() == wxEVT_MENU)
    {
        // Ending the mode first makes it last for one choice: the next command runs normally.
        m_contextHelp.End();
        OpenHelpTopic(help::TopicOfCommand(event.GetId()));
        return true;
    }
    return wxFrame::TryBefore(event);
}
