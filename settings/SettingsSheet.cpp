#include "settings/SettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/choice.h>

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
    Bind(wxEVT_CHAR_HOOK, &CSettingsSheet::OnCharHook, this);
    Bind(wxEVT_INIT_DIALOG, &CSettingsSheet::OnInitDialog, this);
    return true;
}

void CSettingsSheet::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    // The buttons made OK the default item, which would take the focus, so
    // that one Space would save. The first control of the page takes it.
    m_pPage->m_comboBitrate->SetFocus();
}

std::string CSettingsSheet::CurrentHelpTopic() const
{
    if (GetBookCtrl()->GetCurrentPage() == m_pFilesPage)
        return CPPFileSettings::kHelpTopic;
    return CPPOutputSettings::kHelpTopic;
}

void CSettingsSheet::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE && m_openHelp)
    {
        m_openHelp(CurrentHelpTopic());
        return;
    }
    event.Skip();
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

void RunSettingsSheet(wxWindow* owner, ISettingsPrompts& prompts,
                      std::function<void(const std::string& topic)> openHelp)
{
    // The page loads the settings now, before the sheet opens.
    auto* page = new CPPOutputSettings(prompts);
    CSettingsSheet sheet;
    if (!sheet.Create(owner, page))
        return;
    sheet.SetHelpOpener(std::move(openHelp));
    sheet.ShowModal();
}
