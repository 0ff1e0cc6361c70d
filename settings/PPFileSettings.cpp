#include "settings/PPFileSettings.h"

#include <algorithm>

#include <wx/checkbox.h>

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
    m_checkReplaceExisting =
        new wxCheckBox(this, IDC_CHECK_REPLACE_EXISTING, _("Replace existing MP3 files"), pos(15, 15));
    m_checkCopyTags =
        new wxCheckBox(this, IDC_CHECK_COPY_TAGS, _("Copy tags and cover picture from the source"), pos(15, 31));

    wxSize needed = ConvertDialogToPixels(wxSize(CPPOutputSettings::kWidthDlu, CPPOutputSettings::kHeightDlu));
    const wxSize margin = ConvertDialogToPixels(wxSize(7, 7));
    for (const wxWindow* child : GetChildren())
    {
        const wxRect rect = child->GetRect();
        needed.x = std::max(needed.x, rect.GetRight() + margin.x);
        needed.y = std::max(needed.y, rect.GetBottom() + margin.y);
    }
    SetInitialSize(needed);

    m_checkReplaceExisting->SetValue(m_settings.m_nReplaceExisting == 1);
    m_checkCopyTags->SetValue(m_settings.m_nCopyTags == 1);
    return true;
}

void CPPFileSettings::OnOK()
{
    m_settings.m_nReplaceExisting = m_checkReplaceExisting->GetValue() ? 1 : 0;
    m_settings.m_nCopyTags = m_checkCopyTags->GetValue() ? 1 : 0;
}
