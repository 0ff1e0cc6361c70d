#pragma once

#include <wx/propdlg.h>
#include <wx/translation.h>

#include "settings/SettingsPrompts.h"

class CPPFileSettings;
class CPPOutputSettings;

// The modal "Settings" sheet: the tabs "Output" and "Files", and the buttons
// OK and Cancel. OK first has the Output page check what was typed (a text
// that cannot be used keeps the sheet open on that page), then the pages
// store and save the settings before the sheet closes; Cancel, Escape and
// the close box store nothing.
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

    CPPOutputSettings* m_pPage = nullptr;
    CPPFileSettings* m_pFilesPage = nullptr;

private:
    void OnOK(wxCommandEvent& event);
};

// What the Settings command does: loads the settings into a new page, shows
// the sheet modally over owner, and returns when the user has closed it.
// The settings are saved only when the user chose OK.
void RunSettingsSheet(wxWindow* owner, ISettingsPrompts& prompts);
