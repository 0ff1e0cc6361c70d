#pragma once

#include <optional>
#include <string>

class wxWindow;

// How the settings page reaches the user beyond its own controls: the folder
// chooser and the message for settings that could not be saved. The program
// uses CDesktopSettingsPrompts; tests put their own in place to answer for
// the user.
//
// Threads: UI thread only. Strings are UTF-8.
class ISettingsPrompts
{
public:
    virtual ~ISettingsPrompts() = default;

    // Lets the user pick a folder; owner is the window the chooser belongs
    // to. Returns the folder's path, or nothing when the user cancelled or
    // picked something that is not a folder on disk.
    virtual std::optional<std::string> ChooseFolder(wxWindow* owner, const std::string& title) = 0;

    // Tells the user that something went wrong (an OK button, an error icon).
    virtual void ShowError(wxWindow* owner, const std::string& text) = 0;
};

// The desktop's folder chooser and message box.
class CDesktopSettingsPrompts : public ISettingsPrompts
{
public:
    std::optional<std::string> ChooseFolder(wxWindow* owner, const std::string& title) override;
    void ShowError(wxWindow* owner, const std::string& text) override;
};
