// The window in the user's language. This binary runs under a German locale
// (LC_ALL=de_DE.UTF-8, see CMakeLists.txt): menus, column heads, statuses and
// failure reasons, the pages and wxWidgets' own texts are German, the
// commands that read a row's status still work, and the longer German texts
// fit where they are shown (<build>/artifacts/main-window-de.png). The
// menus of every language give each item an accelerator letter of its own.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include "browser/StartPage.h"
#include "frame/BatchDesktop.h"
#include "res/Resource.h"
#include "res/Translations.h"
#include "settings/OutputSettings.h"
#include "settings/PPFileSettings.h"
#include "settings/SettingsSheet.h"
#include "support/Files.h"
#include "support/FrameFixture.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

namespace
{
namespace fs = std::filesystem;
using testsupport::FrameTest;
using testsupport::TestFolder;
using testsupport::WaitFor;

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

// The accelerator letter of a menu text ("Ein&stellungen" gives 's'), 0
// when it has none; "&&" is a literal '&'.
wxChar Accelerator(const wxString& label)
{
    for (std::size_t i = 0; i + 1 < label.size(); ++i)
    {
        if (label[i] != '&')
            continue;
        if (label[i + 1] == '&')
        {
            ++i;
            continue;
        }
        return wxTolower(label[i + 1]);
    }
    return 0;
}

// Each text has one accelerator, and no two share a letter.
void ExpectOneAcceleratorEach(const std::vector<wxString>& labels, const std::string& where)
{
    std::set<wxChar> letters;
    for (const wxString& label : labels)
    {
        const wxChar letter = Accelerator(label);
        EXPECT_NE(letter, 0) << where << ": " << Utf8(label);
        EXPECT_TRUE(letters.insert(letter).second) << where << ": " << Utf8(label) << " shares its letter";
    }
}

// Sets LANGUAGE for one scope and chooses the language again; the German
// of the test's locale comes back at its end.
class ScopedLanguage
{
public:
    explicit ScopedLanguage(const char* language)
    {
        setenv("LANGUAGE", language, 1);
        res::UseUserLanguage();
    }
    ~ScopedLanguage()
    {
        unsetenv("LANGUAGE");
        res::UseUserLanguage();
    }
};

class LanguageTest : public FrameTest
{
protected:
    // As the program does at start, before its window is made.
    static void SetUpTestSuite() { res::UseUserLanguage(); }

    void SetUp() override
    {
        OutputSettings settings;
        settings.m_nFolderChoose = 0;
        settings.Save();
        FrameTest::SetUp();
    }

    std::string Status(const std::string& path) const
    {
        const long row = m_frame->m_wndView->FindRow(path);
        return row < 0 ? std::string() : m_frame->m_wndView->CellText(row, CChildView::kColumnStatus);
    }

    // Runs act on the settings sheet once it is open and modal.
    void WithSettingsSheet(const std::function<void(CSettingsSheet&)>& act)
    {
        bool acted = false;
        m_frame->CallAfter([&] {
            CSettingsSheet* sheet = testsupport::OpenModal<CSettingsSheet>();
            ASSERT_NE(sheet, nullptr) << "the sheet is not open";
            acted = true;
            act(*sheet);
            sheet->EndModal(wxID_CANCEL);
        });
        Command(res::ID_FILE_SETTINGS);
        EXPECT_TRUE(acted);
    }
};
}

TEST_F(LanguageTest, MenusColumnsAndPagesAreGerman)
{
    ASSERT_EQ(res::UiLanguage(), "de");
    wxMenuBar* menus = m_frame->GetMenuBar();
    ASSERT_EQ(menus->GetMenuCount(), 3u);
    EXPECT_EQ(Utf8(menus->GetMenuLabel(0)), "&Datei");
    EXPECT_EQ(Utf8(menus->GetMenuLabel(1)), "&Ansicht");
    EXPECT_EQ(Utf8(menus->GetMenuLabel(2)), "&Hilfe");
    struct Item
    {
        int id;
        const char* label;
        const char* prompt; // what the status bar shows for it
    };
    const Item items[] = {
        {res::ID_FILE_ADD_MEDIA_FILES, "Mediendateien &hinzufügen ...", "Mediendateien zur Liste hinzufügen"},
        {res::ID_FILE_CONVERT_ALL, "Alle in MP3 &konvertieren ...", "Dateien neu codieren"},
        {res::ID_FILE_REMOVE_DONE, "&Fertige entfernen", "Als fertig markierte Dateien aus der Liste entfernen"},
        {res::ID_VIEW_STATUS_BAR, "&Statusleiste", "Statusleiste ein- oder ausblenden"},
        {res::ID_APP_ABOUT, "Ü&ber ...", "Programminformationen, Versionsnummer und Copyright anzeigen"},
    };
    for (const Item& item : items)
    {
        const wxMenuItem* menuItem = menus->FindItem(item.id);
        ASSERT_NE(menuItem, nullptr) << item.id;
        EXPECT_EQ(Utf8(menuItem->GetItemLabel()), item.label);
        EXPECT_EQ(Utf8(menuItem->GetHelp()), item.prompt);
    }

    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    const char* const heads[] = {"Dateiname", "Größe (KB)", "Status"};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(m_frame->m_wndView->m_wndList->GetColumn(i, column));
        EXPECT_EQ(Utf8(column.GetText()), heads[i]);
    }

    // wxWidgets' own texts, from its catalogue.
    EXPECT_EQ(Utf8(wxGetTranslation("&Cancel")), "Ab&brechen");

    // The settings sheet's Files page, its headings and choices.
    WithSettingsSheet([&](CSettingsSheet& sheet) {
        EXPECT_EQ(Utf8(sheet.GetBookCtrl()->GetPageText(1)), "Dateien");
        std::set<std::string> labels;
        for (const wxWindow* child : sheet.m_pFilesPage->GetChildren())
            labels.insert(Utf8(child->GetLabel()));
        for (const char* label :
             {"Vorhandene MP3-Dateien", "Datei überspringen, wenn ihre MP3-Datei aktuell ist", "Ausgabedateien",
              "Namen verwenden, die Speicherkarten und Windows annehmen", "Jede MP3-Datei nach dem Codieren prüfen"})
            EXPECT_EQ(labels.count(label), 1u) << label;
    });

    // The German pages.
    const fs::path data = fs::canonical(KESTRUNE_BINARY_DIR) / "share" / "kestrune";
    EXPECT_EQ(m_frame->m_helpContents, data / "help" / "de" / "index.html");
    EXPECT_TRUE(StartPageUrl().EndsWith("/share/kestrune/home/de/index.html")) << StartPageUrl();
}

// The list shows statuses and reasons in German while what reads a row's
// state (Remove Done, the end-of-batch count) still knows it: none of them
// reads the German text.
TEST_F(LanguageTest, StatusesAndReasonsAreGermanAndRemoveDoneStillKnowsThem)
{
    TestFolder folder;
    const fs::path good = folder / "gut.wma", added = folder / "neu.wma";
    ASSERT_TRUE(testsupport::MakeWma(good, 1));
    ASSERT_TRUE(testsupport::MakeWma(added, 1));
    const std::string bad = folder.File("kaputt.wma", 100);
    for (const std::string& file : {good.string(), bad})
        ASSERT_EQ(m_frame->AddFileToList(file).outcome, CChildView::AddResult::kAdded);
    EXPECT_EQ(Status(good), "Wartet");
    EXPECT_EQ(Status(bad), "Wartet");

    Command(res::ID_FILE_CONVERT_ALL);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    EXPECT_EQ(Status(good), "Fertig.");
    EXPECT_EQ(Status(bad), "Fehlgeschlagen: keine Mediendatei");
    EXPECT_TRUE(fs::exists(folder / "gut_out.mp3"));

    // Again, skipping what is up to date, with one more file.
    OutputSettings settings;
    settings.m_nFolderChoose = 0;
    settings.m_nExistingFiles = OutputSettings::kSkipUpToDate;
    settings.Save();
    ASSERT_EQ(m_frame->AddFileToList(added.string()).outcome, CChildView::AddResult::kAdded);
    Command(res::ID_FILE_CONVERT_ALL);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Conversion().IsIdle(); }, 60000));
    EXPECT_EQ(Status(good), "Bereits aktuell.");
    EXPECT_EQ(Status(added), "Fertig.");
    const BatchCounts counts = CountRows(*m_frame->m_wndView);
    EXPECT_EQ(counts.converted, 2);
    EXPECT_EQ(counts.failed, 1);

    Command(res::ID_FILE_REMOVE_DONE);
    EXPECT_EQ(m_frame->m_wndView->FindRow(good.string()), -1);
    EXPECT_EQ(m_frame->m_wndView->FindRow(added.string()), -1);
    EXPECT_EQ(m_frame->m_wndView->RowCount(), 1);
    EXPECT_EQ(Status(bad), "Fehlgeschlagen: keine Mediendatei");
}

TEST_F(LanguageTest, TheLongerGermanTextsFit)
{
    TestFolder files;
    const std::string first = files.File("Musik/Album/01 Morgen.wma", 4'321'000);
    const std::string second = files.File("Musik/Album/02 Mittag.wmv", 23'456'789);
    for (const std::string& file : {first, second})
        ASSERT_EQ(m_frame->AddFileToList(file).outcome, CChildView::AddResult::kAdded);
    // Sizes are grouped the German way.
    EXPECT_EQ(m_frame->m_wndView->CellText(0, CChildView::kColumnSize), "4.321");
    EXPECT_EQ(m_frame->m_wndView->CellText(1, CChildView::kColumnSize), "23.456");
    m_frame->SetPosition(wxPoint(20, 20));
    m_frame->SetClientSize(wxSize(800, 520));
    m_frame->Raise();
    testsupport::Settle(500);
    EXPECT_TRUE(testsupport::SaveArtifact(testsupport::Screenshot(*m_frame), "main-window-de.png"));

    // Each column is wide enough for its head.
    wxListCtrl& list = *m_frame->m_wndView->m_wndList;
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    for (int i = 0; i < list.GetColumnCount(); ++i)
    {
        ASSERT_TRUE(list.GetColumn(i, column));
        EXPECT_GT(list.GetColumnWidth(i), list.GetTextExtent(column.GetText()).x + 8) << Utf8(column.GetText());
    }

    // Every text on the settings sheet's pages is shown whole: as wide as
    // it needs, inside its page, and clear of the other controls.
    WithSettingsSheet([&](CSettingsSheet& sheet) {
        ASSERT_TRUE(WaitFor([&] { return sheet.IsShownOnScreen(); }));
        wxBookCtrlBase& book = *sheet.GetBookCtrl();
        for (std::size_t p = 0; p < book.GetPageCount(); ++p)
        {
            book.SetSelection(p);
            wxWindow& page = *book.GetPage(p);
            testsupport::Settle(100);
            const wxRect inside(wxPoint(0, 0), page.GetClientSize());
            std::vector<wxWindow*> controls;
            for (wxWindow* child : page.GetChildren())
            {
                const bool text = dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                                  dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxButton*>(child);
                if (text)
                    controls.push_back(child);
                if (!text && !dynamic_cast<wxStaticBox*>(child))
                    continue;
                const std::string label = Utf8(child->GetLabel());
                EXPECT_TRUE(inside.Contains(child->GetRect())) << label;
                if (text)
                    EXPECT_GE(child->GetSize().x, child->GetBestSize().x) << label;
                else // a box's caption fits along its top
                    EXPECT_GT(child->GetSize().x, child->GetTextExtent(child->GetLabel()).x + 16) << label;
            }
            for (std::size_t i = 0; i < controls.size(); ++i)
                for (std::size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE(controls[i]->GetRect().Intersects(controls[j]->GetRect()))
                        << Utf8(controls[i]->GetLabel()) << " overlaps " << Utf8(controls[j]->GetLabel());
        }
    });
}

TEST_F(LanguageTest, EveryLanguageGivesEachMenuItemItsOwnAccelerator)
{
    for (const char* language : {"en", "de", "fr", "es"})
    {
        SCOPED_TRACE(language);
        ScopedLanguage scoped(language);
        EXPECT_EQ(res::UiLanguage().substr(0, 2), language);
        auto* frame = new CMainFrame;
        ASSERT_TRUE(frame->Create());
        wxMenuBar* menus = frame->GetMenuBar();
        std::vector<wxString> titles;
        for (std::size_t m = 0; m < menus->GetMenuCount(); ++m)
        {
            titles.push_back(menus->GetMenuLabel(m));
            std::vector<wxString> labels;
            for (const wxMenuItem* item : menus->GetMenu(m)->GetMenuItems())
                if (!item->IsSeparator())
                    labels.push_back(item->GetItemLabel());
            ExpectOneAcceleratorEach(labels, Utf8(menus->GetMenuLabelText(m)));
        }
        ExpectOneAcceleratorEach(titles, "menu bar");
        frame->Destroy();
        testsupport::Pump();
    }
}
