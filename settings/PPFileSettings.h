#pragma once

#include <wx/panel.h>
#include <wx/translation.h>

class OutputSettings;
class wxCheckBox;
class wxRadioButton;

// The "Files" page of the settings sheet, in two groups under short
// headings:
//   - "Existing MP3 files": what happens when an MP3 file of the output's
//     name is already there (keep it and number the new one, replace it, or
//     skip the file when its MP3 is up to date);
//   - "Output files": copy the source's tags and cover picture, give each
//     MP3 its source's date, use names that memory cards and Windows
//     accept, check each MP3 after encoding.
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
        IDC_RADIO_KEEP_EXISTING = 1010,
        IDC_CHECK_COPY_TAGS = 1011,
        IDC_RADIO_REPLACE_EXISTING = 1012,
        IDC_RADIO_SKIP_UP_TO_DATE = 1013,
        IDC_CHECK_KEEP_DATES = 1014,
        IDC_CHECK_PORTABLE_NAMES = 1015,
        IDC_CHECK_CHECK_OUTPUTS = 1016,
    };

    static constexpr const char* kCaption = wxTRANSLATE("Files");
    // Where the help pages describe this page.
    static constexpr const char* kHelpTopic = "files-page";

    // settings must outlive the page (it is the Output page's record).
    explicit CPPFileSettings(OutputSettings& settings);

    // Makes the controls as children of parent (the sheet's book) and shows
    // the loaded values. False when the window cannot be made.
    bool Create(wxWindow* parent);

    // Puts the controls' state into the record; saving is left to the
    // Output page.
    void OnOK();

    // By OutputSettings::ExistingFiles: keep, replace, skip.
    wxRadioButton* m_radioExisting[3] = {};
    wxCheckBox* m_checkCopyTags = nullptr;
    wxCheckBox* m_checkKeepDates = nullptr;
    wxCheckBox* m_checkPortableNames = nullptr;
    wxCheckBox* m_checkCheckOutputs = nullptr;

private:
    OutputSettings& m_settings;
};
