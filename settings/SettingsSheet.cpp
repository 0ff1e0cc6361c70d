#include "settings/SettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>

#include "settings/PPOutputSettings.h"

CSettingsSheet::CSettingsSheet() = default;

bool CSettingsSheet::Create(wxWindow* owner, CPPOutputSettings* page)
{
    if (!wxPropertySheetDialog::Create(owner, wxID_ANY, wxString::FromUTF8(kTitle)))
    {
        delete page;
        return false;
    }
    CreateButtons(wxOK | wxCANCEL);
    m_pPage = page;
    if (!page->Create(GetBookCtrl()))
    {
        delete page;
        m_pPage = nullptr;
        return false;
    }
    GetBookCtrl()->AddPage(page, wxString::FromUTF8(CPPOutputSettings::kCaption), true);
    LayoutDialog();

    // The page stores its state first; the sheet then closes as usual.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        m_pPage->OnOK();
        event.Skip();
    }, wxID_OK);
    return true;
}

void RunSettingsSheet(wxWindow* owner, ISettingsPrompts& prompts)
{
    // The page loads the settings now, before the sheet opens.
    auto* page = new CPPOutputSettings(prompts);
    CSettingsSheet sheet;
    if (!sheet.Create(owner, page))
        return;
    sheet.ShowModal();
}
