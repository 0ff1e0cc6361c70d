#pragma once

#include <functional>
#include <string>

#include <wx/propdlg.h>
#include <wx/translation.h>

#include "settings/SettingsPrompts.h"

class CPPFileSettings;
class CPPOutputSettings;

// The modal "Settings" sheet: the tabs "Output" and "Files", and the buttons
// OK and Cancel. OK first has the Output page check what was typed (a text
// that cannot be used keeps the sheet open on that page), then the pages
// store and save the settings before the sheet closes; Cancel, Escape and
// the close box store nothing. It opens with the focus on the first control
// that takes it (the bitrate box), and F1 asks for the help topic of the page
// in front.
//
// Threads: UI thread only.
class CSettingsSheet : public wxPropertySheetDialog
{
public:
    static constexpr const char* kTitle = wxTRANSLATE("Settings");

    // page was constructed (and so loaded the settings) before the sheet;
    // Create() makes its controls and hands it to the sheet, which then owns
    // it, and adds the Files page on page's settings record.
    CSettingsSheet();
    bool Create(wxWindow* owner, CPPOutputSettings* page);

    // What F1 does: opens the help at a topic. Unset: F1 does nothing.
    void SetHelpOpener(std::function<void(const std::string& topic)> openHelp) { m_openHelp = std::move(openHelp); }
    // The help topic of the page in front.
    std::string CurrentHelpTopic() const;

    CPPOutputSettings* m_pPage = nullptr;
    CPPFileSettings* m_pFilesPage = nullptr;

private:
    void OnOK(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnInitDialog(wxInitDialogEvent& event);

    std::function<void(const std::string& topic)> m_openHelp;
};

// What the Settings command does: loads the settings into a new page, shows
// the sheet modally over owner, and returns when the user has closed it.
// The settings are saved only when the user chose OK. F1 in the sheet calls
// openHelp with the topic of the page in front.
void RunSettingsSheet(wxWindow* owner, ISettingsPrompts& prompts,
                      std::function<void(const std::string& topic)> openHelp = {});
