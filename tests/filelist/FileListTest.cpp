// The file list with a real list control in a real window.

#include <algorithm>
#include <filesystem>
#include <memory>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/frame.h>

#include "filelist/ChildView.h"
#include "filelist/FileListCommands.h"
#include "filelist/UserPrompts.h"
#include "support/Files.h"
#include "support/Wx.h"

using testsupport::ScriptedPrompts;
using testsupport::TestFolder;

namespace
{
// The few GTK 3 calls the dialog test needs, taken from the toolkit that
// wxWidgets has loaded already (its development headers are not needed for
// anything else).
struct GtkFilterInfo
{
    // The fields keep the order and types of GTK's GtkFileFilterInfo, because
    // gtk_file_filter_filter reads this memory as that struct. A field moved or left out would
    // shift the pointers after it.
    int contains; // GTK_FILE_FILTER_DISPLAY_NAME = 1 << 2
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
};
// Laid out like GLib's GSList, so that a list returned by GTK can be walked through it.
struct GSListNode
{
    void* data;
    GSListNode* next;
};

// Function is a plain function type, such as int(void*, const GtkFilterInfo*), and has to match
// the real signature, which the cast cannot check. dlsym searches the libraries loaded in the
// process and gives null for a name it does not find, so the result is tested before a call.
template <typename Function>
Function* Gtk(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

// Each test gets a fresh frame with one CChildView, a folder for real files, and scripted prompts
// in place of dialogs. Files go in through the view or the filelist commands, and the result is
// read back as cell texts and as the messages and questions that the prompts recorded.
class FileList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(900, 400));
        // Create() gives the view its parent, and from then on the frame destroys it along with
        // itself, so the fixture does not delete m_view.
        m_view = new CChildView;
        ASSERT_TRUE(m_view->Create(m_frame, wxID_ANY));
        m_frame->Show();
        testsupport::Pump();
    }

    void TearDown() override
    {
        // wxWidgets puts off the deletion of a top-level window until events are handled; the
        // Pump() below lets it happen before the next test.
        m_frame->Destroy();
        testsupport::Pump();
    }

    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (long row = 0; row < m_view->RowCount(); ++row)
            texts.push_back(m_view->CellText(row, column));
        return texts;
    }

    // states is indexed by row, so it needs an entry for each row; entries beyond the last row are
    // ignored.
    void SetStates(const std::vector<RowState>& states)
    {
        for (long row = 0; row < m_view->RowCount(); ++row)
            m_view->SetRowState(static_cast<int>(row), states[row]);
    }

    TestFolder m_files;
    // chosenFiles and answerYes are the user's answers, set before a command runs. messages,
    // questions and fileDialogs record what the command then said or asked.
    ScriptedPrompts m_prompts;
    wxFrame* m_frame = nullptr;
    CChildView* m_view = nullptr;
};
}

TEST_F(FileList, HasTheThreeColumnsAndFillsItsView)
{
    wxListCtrl* list = m_view->m_wndList;
    ASSERT_EQ(list->GetColumnCount(), 3);
    const struct
    {
        const char* header;
        int width;
        wxListColumnFormat align;
    } columns[] = {{"Filename", 500, wxLIST_FORMAT_LEFT},
                   {"Size(KB)", 100, wxLIST_FORMAT_RIGHT},
                   {"Status", 100, wxLIST_FORMAT_LEFT}};
    for (int i = 0; i < 3; ++i)
    {
        wxListItem column;
        // GetColumn fills in the fields that the mask names, so each property compared below needs
        // its flag here.
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
        ASSERT_TRUE(list->GetColumn(i, column));
        EXPECT_EQ(column.GetText(), columns[i].header);
        EXPECT_EQ(column.GetWidth(), columns[i].width);
        EXPECT_EQ(column.GetAlign(), columns[i].align);
    }
    EXPECT_TRUE(list->InReportView());
    EXPECT_FALSE(list->HasFlag(wxLC_SINGLE_SEL)) << "several rows must be selectable";

    // Resizing the view resizes the list; the columns keep their widths.
    m_view->SetSize(0, 0, 640, 150);
    testsupport::Settle(50);
    EXPECT_EQ(list->GetSize(), m_view->GetClientSize());
    EXPECT_EQ(list->GetColumnWidth(0), 500);
}

TEST_F(FileList, AddedRowShowsPathSizeWaitAndAnIcon)
{
    // The sizes pin down the unit and the rounding: 1,234,567 bytes divided by 1000 and cut off
    // give 1,234, where 1024 would give 1,205, and the 999 bytes of the second file give 0, not 1.
    const std::string song = m_files.File("Music/Song One.mp3", 1'234'567);
    const std::string unknown = m_files.File("Music/notes.zzqq", 999);

    const auto first = m_view->AddFileToList(song);
    const auto second = m_view->AddFileToList(unknown);

    EXPECT_EQ(first.outcome, CChildView::AddResult::kAdded);
    EXPECT_EQ(first.row, 0);
    EXPECT_EQ(second.row, 1);
    EXPECT_EQ(Column(0), (std::vector<std::string>{song, unknown})) << "the full path, not the name";
    EXPECT_EQ(Column(1), (std::vector<std::string>{"1,234", "0"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Wait", "Wait"}));
    // An MP3 gets its type's icon; a type nobody knows still gets the
    // generic one.
    EXPECT_GE(m_view->RowIcon(0), 0);
    EXPECT_GE(m_view->RowIcon(1), 0);
    EXPECT_EQ(m_view->FileIcons().ImageList().GetImageCount() >= 1, true);
}

TEST_F(FileList, IconNamesComeFromTheMimeType)
{
    // The exact name comes first, with the slash turned into a dash, then the generic one built
    // from the part before the slash. A text that is no MIME type yields no names.
    EXPECT_EQ(CFileIconList::IconNamesForMimeType("audio/mpeg"),
              (std::vector<std::string>{"audio-mpeg", "audio-x-generic"}));
    EXPECT_EQ(CFileIconList::IconNamesForMimeType("video/x-ms-wmv"),
              (std::vector<std::string>{"video-x-ms-wmv", "video-x-generic"}));
    EXPECT_TRUE(CFileIconList::IconNamesForMimeType("garbage").empty());
}

TEST_F(FileList, AddingAChoiceWithAMissingFileAddsTheOthersAndNamesIt)
{
    const std::string a = m_files.File("a.wma", 5000);
    const std::string missing = m_files.Missing("gone.wma");
    // The folder bears a media file's name, so it has to be turned down for what it is on disk.
    const std::string folder = (m_files.Root() / "a folder.mp3").string();
    std::filesystem::create_directories(folder);
    const std::string b = m_files.File("b.WMV", 12'000);
    // The bad entries stand between the good ones, so a command that stopped at the first failure
    // would lose b.
    m_prompts.chosenFiles = std::vector<std::string>{a, missing, folder, b};

    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);

    EXPECT_EQ(Column(0), (std::vector<std::string>{a, b}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Wait", "Wait"}));
    ASSERT_EQ(m_prompts.messages.size(), 1u) << "one message for the whole choice";
    const std::string& message = m_prompts.messages[0];
    // In the words the decode would use.
    EXPECT_NE(message.find(missing + ": file not found\n"), std::string::npos) << message;
    EXPECT_NE(message.find(folder + ": it is a folder, not a file\n"), std::string::npos) << message;
    EXPECT_EQ(message.find(a + ":"), std::string::npos) << message;
}

TEST_F(FileList, PipesAndDevicesAreNamedAndAddNoRowWithoutBlocking)
{
    const std::string before = m_files.File("before.wma", 1000);
    const std::string pipe = (m_files.Root() / "pipe.wma").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link is reported for what it leads to, but under its own path, the one that was chosen.
    const std::string linkToPipe = (m_files.Root() / "link to pipe.mp3").string();
    std::filesystem::create_symlink(pipe, linkToPipe);
    const std::string device = "/dev/null";
    const std::string after = m_files.File("after.wma", 2000);
    m_prompts.chosenFiles = std::vector<std::string>{before, pipe, linkToPipe, device, after};

    // Opening the pipe would wait for a writer for ever: should that ever
    // happen again, the alarm ends the test binary instead of hanging it.
    ::alarm(20);
    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);
    ::alarm(0);

    EXPECT_EQ(Column(0), (std::vector<std::string>{before, after}));
    ASSERT_EQ(m_prompts.messages.size(), 1u);
    const std::string& message = m_prompts.messages[0];
    const std::pair<std::string, std::string> named[] = {
        {pipe, "it is a pipe, not a file"},
        {linkToPipe, "it is a pipe, not a file"},
        {device, "it is a device, not a file"},
    };
    for (const auto& [path, reason] : named)
    {
        EXPECT_NE(message.find(path + ": " + reason), std::string::npos) << message;
    }
    EXPECT_EQ(m_view->AddFileToList(pipe).outcome, CChildView::AddResult::kCannotOpen);
}

TEST_F(FileList, AFileAlreadyListedIsNotAddedAgain)
{
    const std::string a = m_files.File("x/a.mp3", 1000);
    const std::string b = m_files.File("x/b.mp3", 2000);
    // Differs from a.mp3 in case alone, so the test folder's file system has to tell upper and
    // lower case apart.
    const std::string upper = m_files.File("x/A.mp3", 3000);

    // The repeat is tried within one choice (a twice) and then across two (b again).
    m_prompts.chosenFiles = std::vector<std::string>{a, b, a};
    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);
    m_prompts.chosenFiles = std::vector<std::string>{b, upper};
    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);

    // Paths compare exactly: a name that differs in case is another file.
    EXPECT_EQ(Column(0), (std::vector<std::string>{a, b, upper}));
    // A repeat is passed over in silence, unlike a file that cannot be opened.
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_EQ(m_view->AddFileToList(a).outcome, CChildView::AddResult::kAlreadyListed);
}

TEST_F(FileList, CancelledDialogAddsNothing)
{
    // No value stands for a cancelled dialog, as distinct from a choice of no files.
    m_prompts.chosenFiles.reset();
    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);
    EXPECT_EQ(m_prompts.fileDialogs, 1);
    EXPECT_EQ(m_view->RowCount(), 0);
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(FileList, RemoveSelectedAsksFirstAndRemovesOnlyOnYes)
{
    std::vector<std::string> paths;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"})
        paths.push_back(m_files.File(name, 10));
    for (const auto& path : paths)
        m_view->AddFileToList(path);
    // Rows 1 and 2 are neighbours, so removing from the top down without adjusting the index would
    // skip one. Rows 0 and 3 must remain, which are 1.mp3 and 4.mp3.
    for (long row : {1, 2, 4})
        m_view->m_wndList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    m_prompts.answerYes = false;
    filelist::RemoveSelected(*m_view, m_prompts, m_frame);
    EXPECT_EQ(m_view->RowCount(), 5) << "No keeps every row";
    ASSERT_EQ(m_prompts.questions.size(), 1u);
    EXPECT_EQ(m_prompts.questions[0], "Are you sure to remove selected items?");
    EXPECT_EQ(m_prompts.questionTitles[0], "Confirmation");

    m_prompts.answerYes = true;
    filelist::RemoveSelected(*m_view, m_prompts, m_frame);
    EXPECT_EQ(Column(0), (std::vector<std::string>{paths[0], paths[3]}));

    // With nothing selected the question is still asked, and Yes removes
    // nothing.
    filelist::RemoveSelected(*m_view, m_prompts, m_frame);
    EXPECT_EQ(m_prompts.questions.size(), 3u);
    EXPECT_EQ(m_view->RowCount(), 2);
}

// Remove Done takes the rows whose file has its MP3: converted ("Done.")
// or skipped as up to date ("Up to date.").
TEST_F(FileList, RemoveDoneRemovesTheRowsWhoseFileHasItsMp3)
{
    using Step = RowState::Step;
    const RowState failed = RowState::Failed({failure::Stage::Decode, failure::Reason::NotAMediaFile});
    struct Case
    {
        const char* name;
        std::vector<RowState> states;
        std::vector<std::string> left;
    };
    // The last field holds the status texts of the surviving rows, in order. Two texts do not name
    // their step: Checking reads "Encoding ..." and Cancelled reads "Wait", which is why the third
    // case keeps three rows under those words.
    const Case cases[] = {
        {"two adjacent done rows before a waiting one", {{Step::Done}, {Step::Done}, {Step::Wait}}, {"Wait"}},
        {"up to date rows go too", {{Step::UpToDate}, {Step::Decoding}, {Step::UpToDate}}, {"Decoding ..."}},
        {"rows under way or cancelled stay",
         {{Step::Done}, {Step::Encoding}, {Step::Checking}, {Step::Done}, {Step::Cancelled}},
         {"Encoding ...", "Encoding ...", "Wait"}},
        {"failures stay", {failed, {Step::Done}}, {"Failed: not a media file"}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // File names start again at 0.wma in each case, and a path still listed would be refused
        // as already there, leaving fewer rows than states.
        m_view->m_wndList->DeleteAllItems();
        for (std::size_t i = 0; i < c.states.size(); ++i)
            m_view->AddFileToList(m_files.File(std::to_string(i) + ".wma", 1));
        SetStates(c.states);

        filelist::RemoveDone(*m_view);

        EXPECT_EQ(Column(2), c.left);
    }
}

// The Status column is narrow: resting the pointer on a row shows its whole
// status, and its whole path when the Filename column cuts it.
TEST_F(FileList, PointerOnARowShowsItsWholeStatusAndACutPath)
{
    const std::string shortPath = m_files.File("a.wma", 1);
    // A file name of 154 characters, sure to be cut in a column fitted to the short path.
    const std::string longPath = m_files.File(std::string(150, 'x') + ".wma", 1);
    m_view->AddFileToList(shortPath);
    m_view->AddFileToList(longPath);
    SetStates({RowState::Failed({failure::Stage::Decode, failure::Reason::NotAMediaFile}),
               RowState::Failed({failure::Stage::Decode, failure::Reason::SourceChangedWhileRead})});
    // Wide enough for the short path, not for the long one.
    m_view->m_wndList->SetColumnWidth(CChildView::kColumnFilename,
                                      m_view->m_wndList->GetTextExtent(wxString::FromUTF8(shortPath)).GetWidth() + 60);
    testsupport::Pump();

    // The report list consists of a header and a window with the rows; the pointer events and the
    // tooltip belong to the latter.
    wxWindow* rows = CChildView::RowsWindow(*m_view->m_wndList);
    ASSERT_NE(rows, nullptr);
    EXPECT_GT(rows->GetPosition().y, 0) << "the column headers, not the rows";

    // Moves the pointer over a row, as the toolkit reports it to the rows.
    const auto restOn = [&](long row) {
        wxRect rect;
        ASSERT_TRUE(m_view->m_wndList->GetItemRect(row, rect));
        wxMouseEvent move(wxEVT_MOTION);
        // The rectangle is in the list's coordinates, the rows' below its header.
        move.SetPosition(
            rows->ScreenToClient(m_view->m_wndList->ClientToScreen({rect.x + 40, rect.y + rect.height / 2})));
        move.SetEventObject(rows);
        // ProcessEvent runs the handlers before it returns, so the tooltip can be read straight
        // after.
        rows->GetEventHandler()->ProcessEvent(move);
    };
    struct Case
    {
        long row;
        std::string tip;
    };
    // Row 0 comes up again after row 1 to show that the longer tip is replaced. Its path fits the
    // column and is left out, while the path of row 1 is cut and gets a line of its own.
    const Case cases[] = {
        {0, "Failed: not a media file"},
        {1, longPath + "\nFailed: the file changed while it was read"},
        {0, "Failed: not a media file"},
    };
    for (const Case& c : cases)
    {
        restOn(c.row);
        EXPECT_EQ(rows->GetToolTipText().utf8_string(), c.tip) << "row " << c.row;
        EXPECT_EQ(m_view->RowToolTip(c.row), c.tip);
    }
    EXPECT_EQ(m_view->RowToolTip(2), "");
}

TEST_F(FileList, ARowIsFoundByExactlyItsPathAndTakesItsStatus)
{
    const std::string a = m_files.File("a.mp3", 1);
    const std::string b = m_files.File("b.mp3", 1);
    m_view->AddFileToList(a);
    m_view->AddFileToList(b);

    // The status goes in and comes back through the IConversionRows interface and is also read as
    // cell text from the view, so both must mean the same row.
    IConversionRows& rows = *m_view;
    rows.SetRowState(static_cast<int>(m_view->FindRow(b)), {RowState::Step::Encoding});
    EXPECT_EQ(m_view->FindRow(m_files.Root().string() + "/B.mp3"), -1);
    EXPECT_EQ(m_view->FindRow(m_files.Missing("nowhere.mp3")), -1);

    EXPECT_EQ(Column(2), (std::vector<std::string>{"Wait", "Encoding ..."}));
    EXPECT_EQ(rows.GetRowState(1).step, RowState::Step::Encoding);
    EXPECT_EQ(rows.GetRowPath(1), b);
}

TEST_F(FileList, DistinctSourceFoldersInOrderOfFirstAppearance)
{
    // Folders are expected with their trailing slash, because SourceFolderOf() keeps the path up
    // to and including its last slash. A bare name has none and gives an empty text.
    const std::string x = (m_files.Root() / "X").string() + "/";
    const std::string y = (m_files.Root() / "Y").string() + "/";
    const std::string z = (m_files.Root() / "Z").string() + "/";
    const std::string upperX = (m_files.Root() / "x").string() + "/";
    // X comes up again in the third row and must not be listed twice, while x is a folder of its
    // own, so five rows give four folders.
    for (const char* name : {"X/1.wma", "Y/2.wma", "X/3.wma", "Z/4.wma", "x/5.wma"})
        m_view->AddFileToList(m_files.File(name, 1));

    EXPECT_EQ(filelist::DistinctSourceFolders(*m_view), (std::vector<std::string>{x, y, z, upperX}));
    EXPECT_EQ(filelist::SourceFolderOf("/music/a.wma"), "/music/");
    EXPECT_EQ(filelist::SourceFolderOf("a.wma"), "");
}

TEST_F(FileList, TheDialogOffersMediaFilesInAnyCaseAndThenAnyFile)
{
    // The dialog is built but never shown: its filters can be asked through its GTK handle without
    // a user.
    const std::unique_ptr<wxFileDialog> dialog = CDesktopPrompts::MakeMediaFileDialog(m_frame);
    EXPECT_TRUE(dialog->HasFlag(wxFD_MULTIPLE));
    EXPECT_EQ(dialog->GetFilterIndex(), 0);

    // Ask the toolkit's own filters what they let through.
    const auto listFilters = Gtk<GSListNode*(void*)>("gtk_file_chooser_list_filters");
    const auto filterName = Gtk<const char*(void*)>("gtk_file_filter_get_name");
    const auto filter = Gtk<int(void*, const GtkFilterInfo*)>("gtk_file_filter_filter");
    const auto freeList = Gtk<void(GSListNode*)>("g_slist_free");
    ASSERT_TRUE(listFilters && filterName && filter && freeList);

    // The list nodes belong to the caller and the filters in them to the dialog, so freeList() at
    // the end releases the nodes alone.
    GSListNode* filters = listFilters(dialog->GetHandle());
    ASSERT_NE(filters, nullptr);
    ASSERT_NE(filters->next, nullptr);
    // Exactly two filters are expected, with the media files first to match the default index 0.
    ASSERT_EQ(filters->next->next, nullptr);
    void* media = filters->data;
    void* any = filters->next->data;
    EXPECT_STREQ(filterName(media), "MP3/WMA file(s)(*.mp3;*.wma;*.wmv)");
    EXPECT_STREQ(filterName(any), "Any file(s)(*.*)");
    const auto passes = [&](void* which, const char* name) {
        GtkFilterInfo info{};
        // contains tells GTK which fields are filled in: 1 << 2 is 4, the display name alone. The
        // other fields stay null.
        info.contains = 1 << 2;
        info.displayName = name;
        return filter(which, &info) != 0;
    };
    for (const char* name : {"a.mp3", "B.MP3", "c.Wma", "D.WMV", "e.wmv"})
        EXPECT_TRUE(passes(media, name)) << name;
    // The pattern needs a dot and the extension at the very end: "mp3" has no dot, and "a.mp3.txt"
    // ends in something else.
    for (const char* name : {"a.ogg", "mp3", "a.mp3.txt", "a.mp4"})
        EXPECT_FALSE(passes(media, name)) << name;
    EXPECT_TRUE(passes(any, "a.ogg"));
    freeList(filters);
}

TEST_F(FileList, NamesChosenInTheDialogBecomeRowsExactlyAsChosen)
{
    // Files as the toolkit hands their names over (read back from the
    // folder through the same file-name conversion): with and without an
    // extension, upper-case extensions, spaces, non-ASCII characters.
    const std::vector<std::string> made = {
        m_files.File("picked/notes", 3000),
        m_files.File("picked/SONG.WMA", 4000),
        m_files.File("picked/Clip.Wmv", 5000),
        m_files.File("picked/my song 01.mp3", 6000),
        m_files.File("picked/Ünïcödé café ♫ – 曲.wma", 7000),
    };
    wxArrayString fromDialog;
    // This gives full paths in whatever order the folder yields them, so they are sorted below to
    // have a fixed order.
    wxDir::GetAllFiles(wxString::FromUTF8((m_files.Root() / "picked").string()), &fromDialog);
    ASSERT_EQ(fromDialog.size(), made.size());
    fromDialog.Sort();

    const std::vector<std::string> chosen = CDesktopPrompts::ChosenFiles(fromDialog);
    ASSERT_EQ(chosen.size(), made.size());
    m_prompts.chosenFiles = chosen;
    filelist::AddMediaFiles(*m_view, m_prompts, m_frame);

    // Every file once, in the dialog's order, under its own name: nothing
    // appended to "notes", no case changed, spaces and characters kept.
    std::vector<std::string> expected = made;
    // wxArrayString and std::string need not sort alike, so the rows are compared twice: as they
    // stand against the dialog's order, and sorted by std::sort against the files created, sorted
    // the same way.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> inDialogOrder;
    for (const wxString& name : fromDialog)
        inDialogOrder.push_back(name.utf8_string());
    EXPECT_EQ(Column(0), inDialogOrder);
    std::vector<std::string> rows = Column(0);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(Column(2), std::vector<std::string>(made.size(), "Wait"));
    // front() is evaluated only when the expectation fails, that is, when there is a message to
    // show.
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front();
}
