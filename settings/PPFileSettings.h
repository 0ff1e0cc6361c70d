#pragma once

#include <wx/panel.h>
#include <wx/translation.h>

class OutputSettings;
class wxCheckBox;

// The "Files" page of the settings sheet: whether an output may replace a file
// that is already at its path, and whether outputs carry the source's tags and
// cover picture.
//
// The page edits the record of the sheet's "Output" page rather than a record
// of its own, so that one save on OK writes what both pages show and neither
// page's save can put back values the other changed.
//
// Threads: UI thread only.
class CPPFileSettings : public wxPanel
{
public:
    enum ControlId : int
    {
        IDC_CHECK_REPLACE_EXISTING = 1010,
        IDC_CHECK_COPY_TAGS = 1011,
    };

    static constexpr const char* kCaption = wxTRANSLATE("Files");

    // settings must outlive the page (it is the Output page's record).
    explicit CPPFileSettings(OutputSettings& settings);

    // Makes the check boxes as children of parent (the sheet's book) and
    // shows the loaded values. False when the window cannot be made.
    bool Create(wxWindow* parent);

    // Puts the check boxes' state into the record; saving is left to the
    // Output page.
    void OnOK();

    wxCheckBox* m_checkReplaceExisting = nullptr;
    wxCheckBox* m_checkCopyTags = nullptr;

private:
    OutputSettings& m_settings;
};
