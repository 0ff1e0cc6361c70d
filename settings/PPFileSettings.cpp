/*
 * Lets the user edit how existing MP3 files are treated and four on/off options for new ones.
 * Create() builds the controls, sizes the page around them and fills them from an OutputSettings
 * record held by reference; OnOK() copies their state back into it. Nothing here loads or saves
 * the record, so OnOK() has to run before the Output page's OnOK(), whose Save() writes the same
 * record to disk.
 */
#include "settings/PPFileSettings.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include "settings/OutputSettings.h"
#include "settings/PPOutputSettings.h"

CPPFileSettings::CPPFileSettings(OutputSettings& settings) : m_settings(settings) {}

bool CPPFileSettings::Create(wxWindow* parent)
{
    if (!wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, kCaption))
        return false;

    // Placed in dialog units, as on the Output page, so that both tabs look
    // alike with any font.
    const auto pos = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto heading = [&](const char* text, int y) {
        // Bold through markup, which the label measures as it is set (a bold
        // font set afterwards leaves it the plain text's width).
        auto* label = new wxStaticText(this, wxID_ANY, wxString(), pos(7, y));
        wxString plain = wxGetTranslation(text);
        // The ampersand goes first: after the others, it would turn the "&lt;" made from "<" into
        // "&amp;lt;", and the label would show "&lt;".
        plain.Replace("&", "&amp;");
        plain.Replace("<", "&lt;");
        plain.Replace(">", "&gt;");
        label->SetLabelMarkup("<b>" + plain + "</b>");
    };

    heading(wxTRANSLATE("Existing MP3 files"), 7);
    new wxStaticText(this, wxID_ANY, _("When an MP3 file of that name is already there:"), pos(15, 21));
    // Texts and ids follow the values of OutputSettings::ExistingFiles, since the array index is
    // what gets stored.
    const char* const existingTexts[] = {wxTRANSLATE("Keep it and number the new one"), wxTRANSLATE("Replace it"),
                                         wxTRANSLATE("Skip the file when its MP3 is up to date")};
    const int existingIds[] = {IDC_RADIO_KEEP_EXISTING, IDC_RADIO_REPLACE_EXISTING, IDC_RADIO_SKIP_UP_TO_DATE};
    // Only the first button carries wxRB_GROUP, so the three exclude one another; they sit at y
    // 34, 47 and 60.
    for (int i = 0; i < 3; ++i)
        m_radioExisting[i] = new wxRadioButton(this, existingIds[i], wxGetTranslation(existingTexts[i]),
                                               pos(23, 34 + 13 * i), wxDefaultSize, i == 0 ? wxRB_GROUP : 0);

    heading(wxTRANSLATE("Output files"), 81);
    m_checkCopyTags =
        new wxCheckBox(this, IDC_CHECK_COPY_TAGS, _("Copy tags and cover picture from the source"), pos(15, 95));
    m_checkKeepDates = new wxCheckBox(this, IDC_CHECK_KEEP_DATES, _("Give each MP3 its source's date"), pos(15, 108));
    m_checkPortableNames = new wxCheckBox(this, IDC_CHECK_PORTABLE_NAMES,
                                          _("Use names that memory cards and Windows accept"), pos(15, 121));
    m_checkCheckOutputs =
        new wxCheckBox(this, IDC_CHECK_CHECK_OUTPUTS, _("Check each MP3 after encoding"), pos(15, 134));

    // Starts from the Output page's size and only grows: a child whose right edge is at 500 with a
    // margin of 10 asks for a width of 510.
    wxSize needed = ConvertDialogToPixels(wxSize(CPPOutputSettings::kWidthDlu, CPPOutputSettings::kHeightDlu));
    const wxSize margin = ConvertDialogToPixels(wxSize(7, 7));
    for (const wxWindow* child : GetChildren())
    {
        const wxRect rect = child->GetRect();
        needed.x = std::max(needed.x, rect.GetRight() + margin.x);
        needed.y = std::max(needed.y, rect.GetBottom() + margin.y);
    }
    SetInitialSize(needed);

    // The value indexes an array of three, so it is held to 0 to 2 whatever the record contains.
    const int existing = std::clamp(m_settings.m_nExistingFiles, 0, 2);
    m_radioExisting[existing]->SetValue(true);
    m_checkCopyTags->SetValue(m_settings.m_nCopyTags == 1);
    m_checkKeepDates->SetValue(m_settings.m_nKeepDates == 1);
    m_checkPortableNames->SetValue(m_settings.m_nPortableNames == 1);
    m_checkCheckOutputs->SetValue(m_settings.m_nCheckOutputs == 1);
    return true;
}

// Needs a successful Create() first, as the control pointers are null until then.
void CPPFileSettings::OnOK()
{
    for (int i = 0; i < 3; ++i)
        if (m_radioExisting[i]->GetValue())
            m_settings.m_nExistingFiles = i;
    m_settings.m_nCopyTags = m_checkCopyTags->GetValue() ? 1 : 0;
    m_settings.m_nKeepDates = m_checkKeepDates->GetValue() ? 1 : 0;
    m_settings.m_nPortableNames = m_checkPortableNames->GetValue() ? 1 : 0;
    m_settings.m_nCheckOutputs = m_checkCheckOutputs->GetValue() ? 1 : 0;
}
