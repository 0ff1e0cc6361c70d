#include "settings/SettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>

#include "settings/PPFileSettings.h"
#include "settings/PPOutputSettings.h"

CSettingsSheet::CSettingsSheet() = default;

bool CSettingsSheet::Create(wxWindow* owner, CPPOutputSettings* page)
{
    if (!wxPropertySheetDialog::Create(owner, wxID_ANY, wxGetTranslation(kTitle)))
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
    GetBookCtrl()->AddPage(page, wxGetTranslation(CPPOutputSettings::kCaption), true);

    auto* files = new CPPFileSettings(page->m_settings);
    if (!files->Create(GetBookCtrl()))
    {
        delete files;
        return false;
    }
    m_pFilesPage = files;
    GetBookCtrl()->AddPage(files, wxGetTranslation(CPPFileSettings::kCaption), false);
    LayoutDialog();

    Bind(wxEVT_BUTTON, &CSettingsSheet::OnOK, this, wxID_OK);
    return true;
}

void CSettingsSheet::OnOK(wxCommandEvent& event)
{
    // The Output page is brought forward before it checks its texts, so that
    // a message about one of them comes with the field in view and focused.
    // When all is well the sheet closes at once and the switch goes unseen.
    GetBookCtrl()->ChangeSelection(static_cast<size_t>(GetBookCtrl()->FindPage(m_pPage)));
    if (!m_pPage->OnKillActive())
        return; // not skipped: the sheet stays open
    // The Files page puts its values into the shared record; the Output
    // page's save then writes everything at once.
    m_pFilesPage->OnOK();
    m_pPage->OnOK();
    event.Skip();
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
