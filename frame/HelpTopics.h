#pragma once

#include <span>
#include <string>

// Where in the help pages each command and pane is described: the id of the
// element that starts its topic. An empty topic is the contents page itself.
namespace help
{
inline constexpr const char* kContents = "";
inline constexpr const char* kListPaneTopic = "list-pane";
inline constexpr const char* kBrowserPaneTopic = "browser-pane";
inline constexpr const char* kToolBarTopic = "toolbar";
inline constexpr const char* kStatusBarTopic = "status-bar";

struct CommandTopic
{
    int id;
    const char* anchor;
};

// Every command that has a topic of its own.
std::span<const CommandTopic> CommandTopics();

// The topic of a command; the contents for a command that has none of its
// own (the contents commands, and keys that do nothing).
std::string TopicOfCommand(int id);
}
