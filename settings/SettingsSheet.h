#pragma once

#include <wx/propdlg.h>

#include "settings/SettingsPrompts.h"

class CPPOutputSettings;

// The modal "Settings" sheet: one tab, "Output", and the buttons OK and
// Cancel. OK has the page store and save the settings before the sheet
// closes; Cancel, Escape and the close box store nothing.
//
// Threads: UI thread only.
class CSettingsSheet : public wxPropertySheetDialog
{
public:
    static constexpr const char* kTitle = "Settings";

    // page was constructed (and so loaded the settings) before the sheet;
    // Create() makes its controls and hands it to the sheet, which then owns it.
    CSettingsSheet();
    bool Create(wxWindow* owner, CPPOutputSettings* page);

    CPPOutputSettings* m_pPage = nullptr;
};

// What the Settings command does: loads the settings into a new page, shows
// the sheet modally over owner, and returns when the user has closed it.
// The settings are saved only when the user chose OK.
void RunSettingsSheet(wxWindow* owner, ISettingsPrompts& prompts);
