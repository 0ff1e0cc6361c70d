/*
 * Maps command ids to help page anchors through one constant table, which is both searched here
 * and lent out whole.
 */
#include "frame/HelpTopics.h"

#include "res/Resource.h"

using namespace res;

namespace help
{
namespace
{
const CommandTopic kCommandTopics[] = {
    {ID_FILE_ADD_MEDIA_FILES, "add-media-files"},
    {ID_FILE_REMOVE_SELECTED, "remove-selected"},
    {ID_FILE_REMOVE_DONE, "remove-done"},
    {ID_FILE_OPEN_OUTPUT_FOLDER, "open-output-folder"},
    {ID_FILE_CONVERT_ALL, "convert-all"},
    {ID_FILE_CANCEL_CONVERSION, "cancel-conversion"},
    {ID_FILE_SETTINGS, "settings"},
    {ID_APP_EXIT, "exit"},
    {ID_VIEW_TOOLBAR, "view-tool-bar"},
    {ID_VIEW_STATUS_BAR, "view-status-bar"},
    {ID_HELP_FINDER, "help-topics"},
    {ID_HELP, "help"},
    {ID_CONTEXT_HELP, "context-help"},
    {ID_APP_ABOUT, "about"},
    {ID_GO_BACK, "go-back"},
    {ID_GO_FORWARD, "go-forward"},
    {ID_STOP_LOADING, "stop-loading"},
    {ID_REFRESH_PAGE, "refresh-page"},
};
}

// The span views static storage, so callers may keep it.
std::span<const CommandTopic> CommandTopics()
{
    return kCommandTopics;
}

// Scans the table from the top, so the first row with an id wins: ID_FILE_SETTINGS gives
// "settings", and an id without a row gives kContents.
std::string TopicOfCommand(int id)
{
    for (const CommandTopic& topic : kCommandTopics)
    {
        if (topic.id == id)
            return topic.anchor;
    }
    return kContents;
}
}
