#include "settings/PPOutputSettings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
constexpr const char* kBrowseTitle = wxTRANSLATE("Select a folder");
constexpr const char* kSaveFailed = wxTRANSLATE(
    "The settings could not be saved.\n\nThe settings file or its folder cannot be written; "
    "the previous settings stay in effect.");
constexpr const char* kDamagedKept = wxTRANSLATE(
    // TRANSLATORS: after OK in the settings; %s is where the settings file
    // that could not be read was kept, "/home/ann/.config/kestrune/settings.damaged".
    "The settings file could not be read, so the settings were the defaults. The old file is kept as \"%s\".");

// A text of the catalogue, kept as UTF-8 for the prompts.
std::string Translated(const std::string& text)
{
    return wxGetTranslation(wxString::FromUTF8(text)).utf8_string();
}

wxString Utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// A radio button that the Tab key passes over: the pair is reached with the
// mouse, or with the arrow keys once one of them has the focus.
class CNoTabRadioButton : public wxRadioButton
{
public:
    using wxRadioButton::wxRadioButton;
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

// The toolkit's fonts and themes can need more room than the layout gives a
// control; a control never gets less than it needs to show its text whole.
template <typename Control>
Control* AtLeastBest(Control* control, const wxSize& size)
{
    const wxSize best = control->GetBestSize();
    control->SetSize(wxSize(std::max(size.x, best.x), std::max(size.y, best.y)));
    return control;
}
}

CPPOutputSettings::CPPOutputSettings(ISettingsPrompts& prompts) : m_prompts(prompts) {}

bool CPPOutputSettings::Create(wxWindow* parent)
{
    if (!wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, kCaption))
        return false;

    // Every control sits where the layout in dialog units puts it: the units
    // follow the font, so the page keeps its proportions with any font.
    const auto pos = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    // Made in tab order; the group boxes and labels, which take no focus,
    // come last.
    m_comboBitrate = new wxChoice(this, IDC_COMBO_BITRATE, pos(55, 20), wxSize(size(84, 0).x, -1));
    // The radio buttons are one group but no tab stop.
    m_radioSameFolder = AtLeastBest(new CNoTabRadioButton(this, IDC_RADIO_SAME_FOLDER,
                                                          _("Please mp3 files to the same folder of each source files"),
                                                          pos(15, 64), wxDefaultSize, wxRB_GROUP),
                                    size(191, 10));
    m_radioSpecFolder =
        AtLeastBest(new CNoTabRadioButton(this, IDC_RADIO_SPEC_FOLDER,
                                          _("Please place output mp3 files into this folder:"), pos(15, 92)),
                    size(159, 10));
    m_editPrefix = new wxTextCtrl(this, IDC_EDIT_PREFIX, wxEmptyString, pos(73, 75), size(40, 12));
    m_editFolder = new wxTextCtrl(this, IDC_EDIT_FOLDER, wxEmptyString, pos(26, 106), size(128, 12));
    m_buttonBrowse = AtLeastBest(new wxButton(this, IDC_BUTTON_BROWSE, _("&Browse"), pos(157, 105)), size(50, 14));
    new wxStaticBox(this, wxID_ANY, _("MP3 Encode options:"), pos(7, 7), size(210, 39));
    AtLeastBest(new wxStaticText(this, wxID_ANY, _("Bitrate:"), pos(17, 23), wxDefaultSize, wxALIGN_LEFT), size(25, 8));
    new wxStaticBox(this, wxID_ANY, _("Output file options:"), pos(7, 49), size(210, 82));
    m_staticPrefix = AtLeastBest(
        new wxStaticText(this, IDC_STATIC_PREFIX, _("Prefix name:"), pos(28, 77), wxDefaultSize, wxALIGN_LEFT),
        size(42, 8));

    // Wider fonts than the layout was drawn for can push a control past the
    // page's edge; the page then grows to hold it.
    wxSize needed = size(kWidthDlu, kHeightDlu);
    const wxSize margin = size(7, 7);
    for (const wxWindow* child : GetChildren())
    {
        const wxRect rect = child->GetRect();
        needed.x = std::max(needed.x, rect.GetRight() + margin.x);
        needed.y = std::max(needed.y, rect.GetBottom() + margin.y);
    }
    SetInitialSize(needed);

    m_radioSameFolder->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnRadioSameFolder(); });
    m_radioSpecFolder->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnRadioSpecFolder(); });
    m_buttonBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });

    return OnInitDialog();
}

bool CPPOutputSettings::OnInitDialog()
{
    DoDataExchange(false);

    for (const BitrateItem& item : kBitrateItems)
        m_comboBitrate->Append(Utf8(item.text), reinterpret_cast<void*>(static_cast<std::intptr_t>(item.bps)));

    // A bitrate that is not offered (one typed into the settings file, or -1
    // from an earlier OK without a choice) selects nothing: the field stays
    // empty rather than show a bitrate that is not what is stored.
    m_comboBitrate->SetSelection(wxNOT_FOUND);
    for (unsigned int i = 0; i < m_comboBitrate->GetCount(); ++i)
    {
        if (static_cast<int>(reinterpret_cast<std::intptr_t>(m_comboBitrate->GetClientData(i))) == m_settings.m_nBps)
        {
            m_comboBitrate->SetSelection(static_cast<int>(i));
            break;
        }
    }

    ApplyFolderChoice(m_settings.m_nFolderChoose == 0);
    m_editFolder->ChangeValue(Utf8(m_settings.m_strSpecFolder));

    m_strPrefixName = Utf8(m_settings.m_strPrefix);
    DoDataExchange(false);
    return true;
}

void CPPOutputSettings::DoDataExchange(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
        m_strPrefixName = m_editPrefix->GetValue();
    else
        m_editPrefix->ChangeValue(m_strPrefixName);
}

void CPPOutputSettings::ApplyFolderChoice(bool bSameFolder)
{
    m_radioSameFolder->SetValue(bSameFolder);
    m_radioSpecFolder->SetValue(!bSameFolder);
    m_editFolder->Enable(!bSameFolder);
    m_buttonBrowse->Enable(!bSameFolder);
    m_staticPrefix->Enable(bSameFolder);
    m_editPrefix->Enable(bSameFolder);
}

void CPPOutputSettings::OnRadioSameFolder()
{
    ApplyFolderChoice(true);
}

void CPPOutputSettings::OnRadioSpecFolder()
{
    ApplyFolderChoice(false);
}

void CPPOutputSettings::OnBrowse()
{
    if (const std::optional<std::string> folder = m_prompts.ChooseFolder(this, Translated(kBrowseTitle)))
        m_editFolder->ChangeValue(Utf8(*folder));
}

int CPPOutputSettings::SelectedBitrate() const
{
    const int selection = m_comboBitrate->GetSelection();
    if (selection == wxNOT_FOUND)
        return -1;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(m_comboBitrate->GetClientData(selection)));
}

bool CPPOutputSettings::OnKillActive()
{
    DoDataExchange(true);
    // Only the field of the chosen place is checked: the other one is greyed
    // out and its value is not used.
    const bool sameFolder = m_radioSameFolder->GetValue();
    const std::pair<std::optional<std::string>, wxTextCtrl*> checks[] = {
        {sameFolder ? std::nullopt : OutputSettings::CheckSpecFolder(m_editFolder->GetValue().utf8_string()),
         m_editFolder},
        {sameFolder ? OutputSettings::CheckPrefix(m_strPrefixName.utf8_string()) : std::nullopt, m_editPrefix},
    };
    for (const auto& [problem, edit] : checks)
    {
        if (!problem)
            continue;
        m_prompts.ShowError(this, Translated(*problem));
        // A disabled edit cannot take the focus; the message names the field.
        if (edit->IsEnabled())
        {
            edit->SetFocus();
            edit->SelectAll();
        }
        return false;
    }
    return true;
}

bool CPPOutputSettings::OnOK()
{
    DoDataExchange(true);
    m_settings.m_nBps = SelectedBitrate();
    m_settings.m_nFolderChoose = m_radioSameFolder->GetValue() ? 0 : 1;
    // A field not in use keeps the value it had when it cannot be used.
    if (const std::string prefix = m_strPrefixName.utf8_string(); !OutputSettings::CheckPrefix(prefix))
        m_settings.m_strPrefix = prefix;
    if (const std::string folder = m_editFolder->GetValue().utf8_string(); !OutputSettings::CheckSpecFolder(folder))
        m_settings.m_strSpecFolder = folder;
    if (m_settings.Save())
    {
        if (!m_settings.DamagedFileKeptAs().empty())
            m_prompts.ShowError(this, wxString::Format(wxGetTranslation(kDamagedKept),
                                                       wxString::FromUTF8(m_settings.DamagedFileKeptAs()))
                                          .utf8_string());
        return true;
    }
    m_prompts.ShowError(this, Translated(kSaveFailed));
    return false;
}
