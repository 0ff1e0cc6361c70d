// The settings sheet and its page on a real display: what the page shows for
// stored settings, how the folder choice enables the controls, and what OK,
// Cancel, Escape, the close box and Browse store.

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/store/SettingsStore.h"
#include "settings/OutputSettings.h"
#include "settings/PPFileSettings.h"
#include "settings/PPOutputSettings.h"
#include "settings/SettingsSheet.h"
#include "support/Files.h"
#include "support/IsolatedEnvironment.h"
#include "support/Wx.h"

namespace fs = std::filesystem;
using store::SettingsStore;

namespace
{
// Answers the folder chooser as the test says; records what was asked.
class ScriptedSettingsPrompts : public ISettingsPrompts
{
public:
    // Empty stands for a chooser the user cancelled; a value is the folder picked. It stays in
    // force for later calls until a test changes it.
    std::optional<std::string> chosenFolder;
    std::vector<std::string> chooserTitles;
    // Grows with each report until a test clears it. Tests that loop over refused input clear it
    // per case, so a size of 1 means one message in that run.
    std::vector<std::string> errors;

    std::optional<std::string> ChooseFolder(wxWindow*, const std::string& title) override
    {
        chooserTitles.push_back(title);
        return chosenFolder;
    }
    // Returns at once instead of opening a message box, which would hold up the test until
    // somebody closed it.
    void ShowError(wxWindow*, const std::string& text) override { errors.push_back(text); }
};

// Raw values as they go into the store, not limited to what the page offers. That lets a test
// store a bitrate of 160 or a folder choice of 7 and see how loading copes.
struct Stored
{
    int bps;
    int folderChoose;
    std::string folder;
    std::string prefix;
};

class SettingsSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = SettingsStore::DefaultPath();
        // Removes the whole settings folder, not just the file, so side files such as a ".damaged"
        // copy from an earlier test go too. DefaultPath must therefore point at a place made for
        // the tests, since everything in that folder is lost.
        fs::remove_all(fs::path(m_path).parent_path());
    }

    void TearDown() override
    {
        // Null here means the test made no window or has already destroyed it. A frame is not
        // deleted inside Destroy but later from the event loop, so the Pump below lets that happen
        // before the next test starts.
        if (m_owner != nullptr)
            m_owner->Destroy();
        testsupport::Pump();
    }

    // Writes through SettingsStore directly rather than through OutputSettings, so the page's
    // loading is tested against values it did not save itself. A failed ASSERT leaves only this
    // helper; the calling test still runs on.
    void Store(const Stored& values) const
    {
        SettingsStore stored(m_path);
        stored.SetNumber("bps", values.bps);
        stored.SetNumber("FolderChoose", values.folderChoose);
        stored.SetText("SpecFolder", values.folder);
        stored.SetText("Prefix", values.prefix);
        ASSERT_TRUE(stored.Write());
    }

    // A page made as the sheet makes it, in a plain window, without running
    // anything modally.
    CPPOutputSettings* MakePage()
    {
        // The page becomes a child of this frame and is destroyed with it, so the returned pointer
        // is good only until m_owner is destroyed. The page also gets m_prompts, which belongs to
        // the fixture and outlives it.
        m_owner = new wxFrame(nullptr, wxID_ANY, "owner");
        auto* page = new CPPOutputSettings(m_prompts);
        EXPECT_TRUE(page->Create(m_owner));
        m_owner->Show();
        testsupport::Pump();
        return page;
    }

    // Runs the Settings command; `act` runs while the sheet is open and must
    // end it.
    void RunSheet(const std::function<void(CSettingsSheet&)>& act)
    {
        m_owner = new wxFrame(nullptr, wxID_ANY, "owner");
        m_owner->Show();
        // Guards against a run in which the sheet did not open: the checks inside act would then
        // be skipped without a word, and the test would pass for nothing.
        bool acted = false;
        // Has to be queued before RunSettingsSheet, because that call blocks in the sheet's modal
        // loop until the sheet ends. The queued function runs inside that loop, and the locals it
        // captures by reference are still alive there.
        m_owner->CallAfter([&] {
            CSettingsSheet* sheet = testsupport::OpenModal<CSettingsSheet>();
            ASSERT_NE(sheet, nullptr) << "the sheet is not open";
            acted = true;
            act(*sheet);
        });
        RunSettingsSheet(m_owner, m_prompts, [this](const std::string& topic) { m_helpTopics.push_back(topic); });
        EXPECT_TRUE(acted);
    }

    // ProcessEvent runs the button's handler before it returns, so the result of a click can be
    // checked on the next line. No mouse position or keyboard focus is involved.
    static void Click(wxWindow* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // A click on a radio button as the toolkit reports it: the button is
    // selected, then its handler runs.
    static void Choose(wxRadioButton* radio)
    {
        // SetValue changes the button without sending an event, so the page's enabling would stay
        // as it was if the event were not made and processed by hand.
        radio->SetValue(true);
        wxCommandEvent click(wxEVT_RADIOBUTTON, radio->GetId());
        click.SetEventObject(radio);
        click.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(click);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result may
    // be null after a failure, so a caller that goes on to use it has to check.
    static wxWindow* Find(wxWindow& in, int id)
    {
        wxWindow* found = in.FindWindow(id);
        EXPECT_NE(found, nullptr) << "no window " << id;
        return found;
    }

    std::string m_path;
    ScriptedSettingsPrompts m_prompts;
    std::vector<std::string> m_helpTopics; // asked for by F1
    // Owner of the page or sheet under test. A test that destroys it midway sets it back to null,
    // or TearDown would call Destroy on a window that is gone.
    wxFrame* m_owner = nullptr;
};

// What the page shows and enables for the folder choice it loaded.
void ExpectFolderChoice(const CPPOutputSettings& page, bool sameFolder)
{
    // The controls form two opposite sets: the prefix label and edit go with "same folder", the
    // folder edit and Browse with "specific folder". Both sets are checked for either choice, so a
    // control left enabled by mistake fails as surely as one left disabled.
    EXPECT_EQ(page.m_radioSameFolder->GetValue(), sameFolder);
    EXPECT_EQ(page.m_radioSpecFolder->GetValue(), !sameFolder);
    EXPECT_EQ(page.m_editFolder->IsEnabled(), !sameFolder);
    EXPECT_EQ(page.m_buttonBrowse->IsEnabled(), !sameFolder);
    EXPECT_EQ(page.m_staticPrefix->IsEnabled(), sameFolder);
    EXPECT_EQ(page.m_editPrefix->IsEnabled(), sameFolder);
}
}

TEST_F(SettingsSheetTest, PageShowsTheStoredSettings)
{
    struct Case
    {
        Stored stored;
        wxString bitrateShown; // empty: no item selected
        bool sameFolder;
    };
    // 160 is not among the bitrates the box offers (96, 112, 128 and 192), so that case expects no
    // selection. The folder with non-ASCII letters checks that the text survives the way from the
    // store's UTF-8 into the edit.
    const Case cases[] = {
        {{128, 0, "/srv/music out", "_mine"}, "128 Kbps", true},
        {{160, 1, "/home/me/Ünïcode", "-x"}, "", false},
        {{96, 7, "/a", "b"}, "96 Kbps", false}, // any choice but 0 is the specific folder
        {{192, 1, "/a", "b"}, "192 Kbps", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.bps);
        Store(c.stored);
        CPPOutputSettings* page = MakePage();
        EXPECT_EQ(page->m_comboBitrate->GetStringSelection(), c.bitrateShown);
        // An empty string could also come from a selected item without text, so the index is
        // checked too. For 160 both sides are true, for 128 both are false.
        EXPECT_EQ(page->m_comboBitrate->GetSelection() == wxNOT_FOUND, c.bitrateShown.empty());
        ExpectFolderChoice(*page, c.sameFolder);
        EXPECT_EQ(page->m_editFolder->GetValue().utf8_string(), c.stored.folder);
        EXPECT_EQ(page->m_editPrefix->GetValue().utf8_string(), c.stored.prefix);
        // The frame takes its page with it, so the next case builds a new page that loads the
        // newly stored values. Without the null, TearDown would destroy the last frame a second
        // time.
        m_owner->Destroy();
        m_owner = nullptr;
        testsupport::Pump();
    }
}

TEST_F(SettingsSheetTest, PageHasTheControlsOfItsLayout)
{
    CPPOutputSettings* page = MakePage();

    struct Control
    {
        int id;
        wxString text;
        // Dialog units scale with the dialog font, so the expected positions hold whatever pixel
        // size the font has on the display used.
        wxPoint posDlu;
    };
    const Control controls[] = {
        {1001, "", {55, 20}},
        {1003, "Please mp3 files to the same folder of each source files", {15, 64}},
        {1004, "Please place output mp3 files into this folder:", {15, 92}},
        {1007, "", {73, 75}},
        {1005, "", {26, 106}},
        {1006, "&Browse", {157, 105}},
        {1008, "Prefix name:", {28, 77}},
    };
    for (const Control& control : controls)
    {
        SCOPED_TRACE(control.id);
        wxWindow* window = Find(*page, control.id);
        ASSERT_NE(window, nullptr);
        // An empty text marks a control without a caption of its own, here the bitrate box and the
        // two edits; only its position is checked.
        if (!control.text.empty())
        {
            EXPECT_EQ(window->GetLabel(), control.text);
        }
        // Turning pixels back into dialog units rounds to whole numbers, which is why a difference
        // of one unit is accepted below.
        const wxPoint dlu = page->ConvertPixelsToDialog(window->GetPosition());
        EXPECT_NEAR(dlu.x, control.posDlu.x, 1);
        EXPECT_NEAR(dlu.y, control.posDlu.y, 1);
    }

    // The bitrates in their order, each with its bitrate as item data.
    ASSERT_EQ(page->m_comboBitrate->GetCount(), 4u);
    const std::pair<wxString, int> items[] = {{"96 Kbps", 96}, {"112 Kbps", 112}, {"128 Kbps", 128}, {"192 Kbps", 192}};
    for (unsigned int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(page->m_comboBitrate->GetString(i), items[i].first);
        // The number itself is carried in the pointer-sized item data, so it is cast back to an
        // integer and must not be dereferenced or freed.
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(page->m_comboBitrate->GetClientData(i)), items[i].second);
    }

    // Tab order: bitrate, prefix, folder, Browse; the radio buttons are passed over.
    std::vector<int> tabOrder;
    // Children are listed in the order the window keeps them, which is also the order Tab follows,
    // so creating the controls in another order would fail here.
    for (wxWindow* child : page->GetChildren())
        if (child->AcceptsFocusFromKeyboard())
            tabOrder.push_back(child->GetId());
    EXPECT_EQ(tabOrder, (std::vector<int>{1001, 1007, 1005, 1006}));

    // The group boxes and labels.
    std::vector<wxString> labels;
    for (wxWindow* child : page->GetChildren())
        if (child->GetId() < 0 || child->GetId() == wxID_ANY)
            labels.push_back(child->GetLabel());
    EXPECT_EQ(labels, (std::vector<wxString>{"MP3 Encode options:", "Bitrate:", "Output file options:"}));
}

TEST_F(SettingsSheetTest, RadioClicksSwapTheEnablingAtOnce)
{
    Store({128, 0, "/out", "_out"});
    CPPOutputSettings* page = MakePage();
    ExpectFolderChoice(*page, true);

    Choose(page->m_radioSpecFolder);
    ExpectFolderChoice(*page, false);
    Choose(page->m_radioSameFolder);
    ExpectFolderChoice(*page, true);

    // Nothing is stored by a click.
    EXPECT_EQ(OutputSettings().m_nFolderChoose, 0);
}

TEST_F(SettingsSheetTest, OkStoresTheChosenValues)
{
    Store({128, 0, "/old", "_old"});
    RunSheet([&](CSettingsSheet& sheet) {
        EXPECT_EQ(sheet.GetTitle(), "Settings");
        ASSERT_EQ(sheet.GetBookCtrl()->GetPageCount(), 2u);
        EXPECT_EQ(sheet.GetBookCtrl()->GetPageText(0), "Output");
        EXPECT_EQ(sheet.GetBookCtrl()->GetPageText(1), "Files");
        EXPECT_EQ(sheet.GetBookCtrl()->GetSelection(), 0); // the sheet opens on "Output"
        // OK and Cancel, neither Apply nor Help.
        EXPECT_NE(sheet.FindWindow(wxID_OK), nullptr);
        EXPECT_NE(sheet.FindWindow(wxID_CANCEL), nullptr);
        EXPECT_EQ(sheet.FindWindow(wxID_APPLY), nullptr);
        EXPECT_EQ(sheet.FindWindow(wxID_HELP), nullptr);

        CPPOutputSettings& page = *sheet.m_pPage;
        // Index 3 is the last item, "192 Kbps", so the load after OK must give 192: the item's
        // bitrate is stored, not its index.
        page.m_comboBitrate->SetSelection(3);
        page.m_editPrefix->ChangeValue("_new");
        Choose(page.m_radioSpecFolder); // the prefix edit is now disabled, its text still counts
        page.m_editFolder->ChangeValue("/new place");
        Click(sheet.FindWindow(wxID_OK));
    });

    // Constructing the object loads the settings afresh from the store, so these checks see what
    // OK wrote and not what the page still holds in memory.
    const OutputSettings loaded;
    EXPECT_EQ(loaded.m_nBps, 192);
    EXPECT_EQ(loaded.m_nFolderChoose, 1);
    EXPECT_EQ(loaded.m_strSpecFolder, "/new place");
    EXPECT_EQ(loaded.m_strPrefix, "_new");
    EXPECT_TRUE(m_prompts.errors.empty());
}

TEST_F(SettingsSheetTest, OkWithoutABitrateStoresMinusOneWhichLoadsAs128)
{
    // A stored 160 matches no item, so the box opens with nothing selected, and OK then has no
    // bitrate to take.
    Store({160, 0, "/out", "_out"});
    RunSheet([&](CSettingsSheet& sheet) {
        EXPECT_EQ(sheet.m_pPage->m_comboBitrate->GetSelection(), wxNOT_FOUND);
        Click(sheet.FindWindow(wxID_OK));
    });

    // Read through the raw store because OutputSettings would hide the -1: loading replaces it
    // with 128, as the last check shows.
    SettingsStore stored(m_path);
    ASSERT_EQ(stored.Read(), store::ReadResult::Read);
    EXPECT_EQ(stored.GetNumber("bps"), -1);
    EXPECT_EQ(stored.GetNumber("FolderChoose"), 0);
    EXPECT_EQ(OutputSettings().m_nBps, 128);
}

TEST_F(SettingsSheetTest, OkOnAFirstRunWritesTheDefaults)
{
    // SetUp has removed the settings folder and nothing is stored here, so the page holds the
    // defaults and OK must create folder and file.
    RunSheet([&](CSettingsSheet& sheet) { Click(sheet.FindWindow(wxID_OK)); });

    SettingsStore stored(m_path);
    ASSERT_EQ(stored.Read(), store::ReadResult::Read);
    EXPECT_EQ(stored.GetNumber("bps"), 128);
    EXPECT_EQ(stored.GetNumber("FolderChoose"), 1);
    EXPECT_EQ(stored.GetText("Prefix"), "_out");
    // The default folder depends on the environment, so it is compared with what a load gives
    // instead of a fixed text.
    EXPECT_EQ(stored.GetText("SpecFolder"), OutputSettings().m_strSpecFolder);
}

TEST_F(SettingsSheetTest, CancelEscapeAndTheCloseBoxStoreNothing)
{
    const std::pair<const char*, std::function<void(CSettingsSheet&)>> endings[] = {
        {"Cancel", [](CSettingsSheet& sheet) { Click(sheet.FindWindow(wxID_CANCEL)); }},
        {"Escape",
         [](CSettingsSheet& sheet) {
             // The key goes straight to the sheet's handler as a char hook event, the event
             // wxWidgets sends ahead of normal key handling, so it does not matter which control
             // has the focus.
             wxKeyEvent escape(wxEVT_CHAR_HOOK);
             escape.m_keyCode = WXK_ESCAPE;
             escape.SetEventObject(&sheet);
             sheet.GetEventHandler()->ProcessEvent(escape);
         }},
        {"close box", [](CSettingsSheet& sheet) { sheet.Close(); }},
    };
    for (const auto& [name, end] : endings)
    {
        SCOPED_TRACE(name);
        Store({112, 0, "/kept", "_kept"});
        // Comparing the whole text of the file catches a change to any key, also to those the test
        // does not set.
        const std::string before = testsupport::ReadText(m_path);
        RunSheet([&](CSettingsSheet& sheet) {
            CPPOutputSettings& page = *sheet.m_pPage;
            page.m_comboBitrate->SetSelection(3);
            Choose(page.m_radioSpecFolder);
            page.m_editFolder->ChangeValue("/changed");
            page.m_editPrefix->ChangeValue("_changed");
            // The Files page is changed as well, so a cancel that dropped only one page's edits
            // would still show up in the file.
            Choose(sheet.m_pFilesPage->m_radioExisting[2]);
            sheet.m_pFilesPage->m_checkCopyTags->SetValue(true);
            end(sheet);
        });
        EXPECT_EQ(testsupport::ReadText(m_path), before);
        m_owner->Destroy();
        m_owner = nullptr;
        testsupport::Pump();
    }
}

TEST_F(SettingsSheetTest, BrowsePutsTheChosenFolderInAndACancelKeepsTheText)
{
    Store({128, 1, "/before", "_out"});
    CPPOutputSettings* page = MakePage();

    m_prompts.chosenFolder.reset();
    // The cancelled call comes first, while the edit still holds the loaded "/before"; after a
    // successful choice the test could not tell kept text from loaded text.
    Click(page->m_buttonBrowse);
    EXPECT_EQ(page->m_editFolder->GetValue(), "/before");

    m_prompts.chosenFolder = "/chosen/folder with space";
    Click(page->m_buttonBrowse);
    EXPECT_EQ(page->m_editFolder->GetValue(), "/chosen/folder with space");

    // Two entries show that the chooser was opened both times, the cancelled call included.
    EXPECT_EQ(m_prompts.chooserTitles, (std::vector<std::string>{"Select a folder", "Select a folder"}));
}

TEST_F(SettingsSheetTest, ASaveThatFailsIsReportedAndChangesNothing)
{
    // The settings folder's place is taken by a file: nothing can be written.
    const fs::path folder = fs::path(m_path).parent_path();
    fs::create_directories(folder.parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the sheet tries to save. Only the parent of the settings folder is created above,
    // which leaves the name free for this file.
    std::ofstream(folder) << "in the way";

    RunSheet([&](CSettingsSheet& sheet) {
        sheet.m_pPage->m_comboBitrate->SetSelection(0);
        Click(sheet.FindWindow(wxID_OK));
    });

    EXPECT_EQ(m_prompts.errors.size(), 1u);
    // The blocking file must come through untouched: a failed save may not delete or replace it to
    // make room.
    EXPECT_EQ(testsupport::ReadText(folder), "in the way");
    fs::remove(folder);
}

// OK over a settings file that could not be read saves, keeps the old file
// aside and says where.
TEST_F(SettingsSheetTest, OkOverAnUnreadableSettingsFileSaysWhereTheOldOneIsKept)
{
    fs::create_directories(fs::path(m_path).parent_path());
    const char bytes[] = "kestrune-settings 1\nbps number 3\x00\x01 broken";
    // The text holds a zero byte, so its length has to be given, or the string would end at that
    // byte. The -1 leaves out the literal's own terminator, and binary mode keeps the bytes as
    // they are.
    std::ofstream(m_path, std::ios::binary) << std::string(bytes, sizeof bytes - 1);

    RunSheet([&](CSettingsSheet& sheet) { Click(sheet.FindWindow(wxID_OK)); });

    // An ASSERT, because the next check reads the first message and needs it to exist.
    ASSERT_EQ(m_prompts.errors.size(), 1u);
    EXPECT_EQ(m_prompts.errors[0],
              "The settings file could not be read, so the settings were the defaults. "
              "The old file is kept as \"" +
                  m_path + ".damaged\".");
    EXPECT_TRUE(fs::exists(m_path + ".damaged"));
}

TEST_F(SettingsSheetTest, FilesPageShowsTheStoredChoicesAndOkSavesThemWithTheOutputPage)
{
    // The four switches in page order: copy tags, keep dates, portable
    // names, check outputs.
    using Switches = std::array<int, 4>;
    const struct
    {
        int storedExisting;
        Switches stored;
        int shownExisting;
        Switches shown;
        int chosenExisting;
        Switches chosen;
    } cases[] = {
        {0, {0, 0, 0, 1}, 0, {0, 0, 0, 1}, 2, {1, 1, 1, 0}},
        {1, {1, 0, 1, 0}, 1, {1, 0, 1, 0}, 0, {0, 1, 0, 1}},
        {2, {0, 1, 0, 1}, 2, {0, 1, 0, 1}, 1, {1, 0, 1, 1}},
        {7, {-1, 5, 2, 3}, 0, {0, 0, 0, 1}, 2, {0, 0, 0, 0}}, // values we never write show as the defaults
    };
    const char* const keys[] = {"CopyTags", "KeepDates", "PortableNames", "CheckOutputs"};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.storedExisting << "," << c.stored[0] << c.stored[1] << c.stored[2]
                                        << c.stored[3]);
        Store({128, 0, "/out", "_out"});
        {
            SettingsStore stored(m_path);
            // Takes in what Store has just written before more keys are set, so the object holds
            // both sets when it is written again.
            ASSERT_EQ(stored.Read(), store::ReadResult::Read);
            stored.SetNumber("ExistingFiles", c.storedExisting);
            for (int i = 0; i < 4; ++i)
                stored.SetNumber(keys[i], c.stored[static_cast<std::size_t>(i)]);
            // Three is a marker for a setting that has no control on the sheet. OK must carry it
            // through, so saving may not start from defaults alone.
            stored.SetNumber("EncodeThreads", 3);
            ASSERT_TRUE(stored.Write());
        }
        RunSheet([&](CSettingsSheet& sheet) {
            CPPFileSettings& files = *sheet.m_pFilesPage;
            wxCheckBox* const boxes[] = {files.m_checkCopyTags, files.m_checkKeepDates, files.m_checkPortableNames,
                                         files.m_checkCheckOutputs};
            EXPECT_EQ(files.m_radioExisting[0]->GetLabel(), "Keep it and number the new one");
            EXPECT_EQ(files.m_radioExisting[1]->GetLabel(), "Replace it");
            EXPECT_EQ(files.m_radioExisting[2]->GetLabel(), "Skip the file when its MP3 is up to date");
            EXPECT_EQ(files.m_checkCopyTags->GetLabel(), "Copy tags and cover picture from the source");
            EXPECT_EQ(files.m_checkKeepDates->GetLabel(), "Give each MP3 its source's date");
            EXPECT_EQ(files.m_checkPortableNames->GetLabel(), "Use names that memory cards and Windows accept");
            EXPECT_EQ(files.m_checkCheckOutputs->GetLabel(), "Check each MP3 after encoding");
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(files.m_radioExisting[i]->GetValue(), i == c.shownExisting) << i;
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ(boxes[i]->GetValue(), c.shown[i] == 1) << keys[i];

            // Changes on both pages; OK is pressed with the Files page in front.
            sheet.m_pPage->m_comboBitrate->SetSelection(0);
            sheet.GetBookCtrl()->SetSelection(1);
            Choose(files.m_radioExisting[c.chosenExisting]);
            for (std::size_t i = 0; i < 4; ++i)
                boxes[i]->SetValue(c.chosen[i] == 1);
            Click(sheet.FindWindow(wxID_OK));
        });

        const OutputSettings loaded;
        EXPECT_EQ(loaded.m_nExistingFiles, c.chosenExisting);
        // Gathered in the order of Switches, so one comparison covers all four and a failure
        // prints both sets.
        const Switches saved{loaded.m_nCopyTags, loaded.m_nKeepDates, loaded.m_nPortableNames, loaded.m_nCheckOutputs};
        EXPECT_EQ(saved, c.chosen);
        EXPECT_EQ(loaded.m_nBps, 96);
        EXPECT_EQ(loaded.m_nEncodeThreads, 3); // not on the sheet, kept as stored
        EXPECT_TRUE(m_prompts.errors.empty());
        m_owner->Destroy();
        m_owner = nullptr;
        testsupport::Pump();
    }
}

TEST_F(SettingsSheetTest, OkWithATextThatCannotBeUsedSaysWhyAndKeepsTheSheetOpen)
{
    // Each case spoils just the field its folder choice makes active, while the other field holds
    // usable text, so the message can only be about the spoiled one.
    const struct
    {
        const char* what;
        bool sameFolder;
        const char* folder;
        const char* prefix;
        const char* named; // the field the message names
        int focusedId;
    } cases[] = {
        {"relative folder", false, "Music/out", "_out", "output folder", CPPOutputSettings::IDC_EDIT_FOLDER},
        {"folder with a tab", false, "/srv/a\tb", "_out", "output folder", CPPOutputSettings::IDC_EDIT_FOLDER},
        {"prefix with a slash", true, "/srv/out", "_a/b", "prefix name", CPPOutputSettings::IDC_EDIT_PREFIX},
        {"prefix with a newline", true, "/srv/out", "_a\nb", "prefix name", CPPOutputSettings::IDC_EDIT_PREFIX},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Stored with the specific folder chosen, so the folder cases need no radio click and only
        // the prefix cases switch to "same folder".
        Store({112, 1, "/kept", "_kept"});
        const std::string before = testsupport::ReadText(m_path);
        m_prompts.errors.clear();
        RunSheet([&](CSettingsSheet& sheet) {
            CPPOutputSettings& page = *sheet.m_pPage;
            if (c.sameFolder)
                Choose(page.m_radioSameFolder);
            page.m_editFolder->ChangeValue(wxString::FromUTF8(c.folder));
            page.m_editPrefix->ChangeValue(wxString::FromUTF8(c.prefix));
            sheet.m_pFilesPage->m_checkCopyTags->SetValue(true);
            // Brings the Files page to the front so that the refused OK has to switch back to the
            // Output page; otherwise the check of the current page would prove nothing.
            sheet.GetBookCtrl()->SetSelection(1);

            Click(sheet.FindWindow(wxID_OK));
            EXPECT_TRUE(sheet.IsModal()) << "the sheet closed";
            // A refusal must come before anything is saved. The copy-tags tick on the other page
            // was valid, yet it may not reach the file on its own.
            EXPECT_EQ(testsupport::ReadText(m_path), before);
            ASSERT_EQ(m_prompts.errors.size(), 1u);
            EXPECT_NE(m_prompts.errors[0].find(c.named), std::string::npos) << m_prompts.errors[0];
            // The page with the field is in front, the field focused when it can be.
            EXPECT_EQ(sheet.GetBookCtrl()->GetCurrentPage(), &page);
            // The focus change may arrive only once pending events are handled, so they are run
            // before the focused window is asked for.
            testsupport::Pump();
            ASSERT_NE(wxWindow::FindFocus(), nullptr);
            EXPECT_EQ(wxWindow::FindFocus()->GetId(), c.focusedId);

            // Once mended, OK saves and closes.
            page.m_editFolder->ChangeValue("/srv/mended");
            page.m_editPrefix->ChangeValue("_mended");
            Click(sheet.FindWindow(wxID_OK));
            EXPECT_FALSE(sheet.IsModal());
        });
        // Still one message, so the second OK reported nothing.
        EXPECT_EQ(m_prompts.errors.size(), 1u);
        const OutputSettings loaded;
        EXPECT_EQ(loaded.m_strSpecFolder, "/srv/mended");
        EXPECT_EQ(loaded.m_strPrefix, "_mended");
        EXPECT_EQ(loaded.m_nFolderChoose, c.sameFolder ? 0 : 1);
        // The tick was made before the refused OK, so this also shows that the refusal left the
        // other page's edits in place.
        EXPECT_EQ(loaded.m_nCopyTags, 1);
        m_owner->Destroy();
        m_owner = nullptr;
        testsupport::Pump();
    }
}

// The greyed-out field of the choice not made is not checked: a value there
// that could not be used blocks nothing and the stored value stays.
TEST_F(SettingsSheetTest, AFieldNotInUseIsNotCheckedAndKeepsTheStoredValue)
{
    // The last two columns give the values expected after loading. With "same folder", the
    // unusable "out" is dropped and "/kept" stays, while the active prefix becomes "_new"; with a
    // specific folder, "x/" is dropped and "_kept" stays.
    const struct
    {
        const char* what;
        bool sameFolder;
        const char* folder;
        const char* prefix;
        const char* storedFolder;
        const char* storedPrefix;
    } cases[] = {
        {"relative folder, output beside the source", true, "out", "_new", "/kept", "_new"},
        {"folder with a tab, output beside the source", true, "/a\tb", "_new", "/kept", "_new"},
        {"prefix with a slash, output in a folder", false, "/srv/new", "x/", "/srv/new", "_kept"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Store({112, 1, "/kept", "_kept"});
        m_prompts.errors.clear();
        RunSheet([&](CSettingsSheet& sheet) {
            CPPOutputSettings& page = *sheet.m_pPage;
            // Clicked before the texts are set, as this choice decides which field is in use.
            // ChangeValue works on the disabled edit too, which is how the unusable text gets
            // there.
            Choose(c.sameFolder ? page.m_radioSameFolder : page.m_radioSpecFolder);
            page.m_editFolder->ChangeValue(wxString::FromUTF8(c.folder));
            page.m_editPrefix->ChangeValue(wxString::FromUTF8(c.prefix));
            Click(sheet.FindWindow(wxID_OK));
            // Checked while the sheet object still exists: a successful OK ends the modal state
            // inside the click, before RunSheet returns.
            EXPECT_FALSE(sheet.IsModal()) << "OK was refused";
        });
        EXPECT_TRUE(m_prompts.errors.empty());
        const OutputSettings loaded;
        EXPECT_EQ(loaded.m_nFolderChoose, c.sameFolder ? 0 : 1);
        EXPECT_EQ(loaded.m_strSpecFolder, c.storedFolder);
        EXPECT_EQ(loaded.m_strPrefix, c.storedPrefix);
        m_owner->Destroy();
        m_owner = nullptr;
        testsupport::Pump();
    }
}

// The sheet opens with the focus on the bitrate box, not on OK (where one
// Space would save), and F1 asks for the topic of the page in front.
TEST_F(SettingsSheetTest, OpensOnTheBitrateBoxAndF1AsksForThePagesTopic)
{
    RunSheet([&](CSettingsSheet& sheet) {
        // The window system may grant the focus some time after the sheet opens, so the test waits
        // for a focused window before checking which one it is.
        ASSERT_TRUE(testsupport::WaitFor([&] { return wxWindow::FindFocus() != nullptr; }));
        EXPECT_EQ(wxWindow::FindFocus(), sheet.m_pPage->m_comboBitrate);

        const auto pressF1 = [&] {
            wxKeyEvent f1(wxEVT_CHAR_HOOK);
            f1.m_keyCode = WXK_F1;
            f1.SetEventObject(&sheet);
            sheet.GetEventHandler()->ProcessEvent(f1);
        };
        pressF1();
        // Turning to the second page between the two presses is what makes the topics differ; a
        // fixed topic would be recorded twice.
        sheet.GetBookCtrl()->SetSelection(1);
        pressF1();
        EXPECT_TRUE(sheet.IsModal()) << "F1 closed the sheet";
        // F1 leaves the sheet open, so it has to be ended here or RunSheet would not return.
        Click(sheet.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(m_helpTopics, (std::vector<std::string>{"output-page", "files-page"}));
}

// A picture of the open sheet, kept as a build artifact
// (<build>/artifacts/settings-sheet.png) for people to look at.
TEST_F(SettingsSheetTest, ScreenshotOfTheSheet)
{
    Store({128, 0, "/home/me/Music", "_out"});
    RunSheet([&](CSettingsSheet& sheet) {
        sheet.Raise();
        // Gives the raised sheet time to be drawn, since a picture taken straight away could show
        // it unpainted or partly covered.
        testsupport::Settle(300);
        EXPECT_TRUE(testsupport::SaveArtifact(testsupport::Screenshot(sheet), "settings-sheet.png"));
        Click(sheet.FindWindow(wxID_CANCEL));
    });
}
