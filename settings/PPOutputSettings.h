#pragma once

#include <memory>

#include <wx/panel.h>
#include <wx/string.h>
#include <wx/translation.h>

#include "settings/OutputSettings.h"
#include "settings/SettingsPrompts.h"

class wxButton;
class wxChoice;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// The "Output" page of the settings sheet: the MP3 bitrate, whether outputs
// go beside their sources or into one folder, that folder, and the text added
// to output file names.
//
// It is made in two steps, like the sheet that holds it: constructing the
// page loads the settings; Create() makes its controls inside the sheet and
// shows the loaded values. Nothing is stored until OnOK(), which the sheet
// calls when the user confirms it.
//
// Threads: UI thread only.
class CPPOutputSettings : public wxPanel
{
public:
    // Control identifiers; the numbers are the page's window ids.
    enum ControlId : int
    {
        IDC_COMBO_BITRATE = 1001,
        IDC_RADIO_SAME_FOLDER = 1003,
        IDC_RADIO_SPEC_FOLDER = 1004,
        IDC_EDIT_FOLDER = 1005,
        IDC_BUTTON_BROWSE = 1006,
        IDC_EDIT_PREFIX = 1007,
        IDC_STATIC_PREFIX = 1008,
    };

    // The tab's text, the page's size in dialog units.
    static constexpr const char* kCaption = wxTRANSLATE("Output");
    // Where the help pages describe this page.
    static constexpr const char* kHelpTopic = "output-page";
    static constexpr int kWidthDlu = 224;
    static constexpr int kHeightDlu = 185;

    // Loads the settings. The prompts answer the Browse button and report a
    // failed save; they must outlive the page.
    explicit CPPOutputSettings(ISettingsPrompts& prompts);

    // Makes the controls as children of parent (the sheet's book) and fills
    // them (OnInitDialog). False when the window cannot be made.
    bool Create(wxWindow* parent);

    // Fills the bitrate list, selects the stored bitrate (none when the
    // stored value is not offered), applies the folder choice and shows the
    // folder and the prefix.
    bool OnInitDialog();

    // The radio buttons: each selects its own choice and enables the
    // controls that belong to it. Nothing is stored until OK.
    void OnRadioSameFolder();
    void OnRadioSpecFolder();

    // Lets the user pick the output folder; a cancelled choice keeps the text.
    void OnBrowse();

    // Checks the folder and prefix the user typed before anything is stored:
    // when one cannot be used, tells the user what is wrong, puts the focus
    // on its edit and returns false; the sheet then stays open.
    bool OnKillActive();

    // Stores the controls' state and saves all values. With no bitrate
    // selected, -1 is stored (the next load reads it as the default). Both
    // texts are stored, also the one whose edit is disabled. Returns false
    // when the settings could not be written; the user has then been told.
    bool OnOK();

    // The loaded record, which OnOK() fills and saves.
    OutputSettings m_settings;

    wxChoice* m_comboBitrate = nullptr;
    wxTextCtrl* m_editFolder = nullptr;
    wxString m_strPrefixName;

    // The other controls, for the enabling rules (and for tests to look at).
    wxRadioButton* m_radioSameFolder = nullptr;
    wxRadioButton* m_radioSpecFolder = nullptr;
    wxTextCtrl* m_editPrefix = nullptr;
    wxStaticText* m_staticPrefix = nullptr;
    wxButton* m_buttonBrowse = nullptr;

private:
    // Moves m_strPrefixName to the prefix edit (save false) or back (true).
    void DoDataExchange(bool bSaveAndValidate);

    // Selects one radio button of the pair, clears the other, and enables the
    // folder edit and Browse or the prefix label and edit.
    void ApplyFolderChoice(bool bSameFolder);

    // The bitrate of the selected item, -1 when none is selected.
    int SelectedBitrate() const;

    ISettingsPrompts& m_prompts;
};

// The bitrates the page offers, in the order of the list: the item texts
// and the bitrate each stands for (kbit/s).
struct BitrateItem
{
    const char* text;
    int bps;
};
inline constexpr BitrateItem kBitrateItems[] = {
    {"96 Kbps", 96},
    {"112 Kbps", 112},
    {"128 Kbps", 128},
    {"192 Kbps", 192},
};
