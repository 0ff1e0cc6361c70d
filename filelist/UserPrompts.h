#pragma once

#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "res/Gettext.h"

class wxArrayString;
class wxFileDialog;
class wxWindow;

// The dialogs, message boxes and the file manager that the list commands and
// the frame reach the user through. The program uses CDesktopPrompts; tests
// put their own in place to answer for the user and to see what was asked.
//
// Threads: UI thread only. Strings are UTF-8.
class IUserPrompts
{
public:
    virtual ~IUserPrompts() = default;

    // The open-file dialog for media files, several at once. Returns the
    // chosen files as full paths in the dialog's order, or nothing when the
    // user cancelled.
    virtual std::optional<std::vector<std::string>> ChooseMediaFiles(wxWindow* parent) = 0;

    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(wxWindow* parent, const std::string& question, const std::string& title) = 0;

    // A message with an OK button; error marks a failure, otherwise it informs.
    virtual void ShowMessage(wxWindow* parent, const std::string& text, bool error) = 0;

    // Opens a folder in the desktop's file manager. The result is not
    // examined: a folder that cannot be opened is the file manager's to report.
    virtual void OpenFolder(const std::string& folder) = 0;

    // Opens a page in the desktop's web browser, at the element whose id is
    // anchor, or at its top when anchor is empty.
    virtual void OpenPage(const std::string& path, const std::string& anchor) = 0;
};

// The open-file dialog's settings, shared with tests that check them.
namespace media_dialog
{
// TRANSLATORS: the open-file dialog's choices of which files to show.
inline constexpr const char* kMediaDescription = N_("MP3/WMA file(s)(*.mp3;*.wma;*.wmv)");
inline constexpr const char* kAnyDescription = N_("Any file(s)(*.*)");

// The dialog's wildcard. GTK matches patterns case-sensitively, so each
// extension is spelt with a bracket per letter ("*.[mM][pP]3") to let
// "SONG.WMA" through as well.
std::string Wildcard();

// The patterns one file type's description stands for, made case-blind.
std::string CaseBlindPattern(const std::string& pattern);
}

// The real dialogs and the desktop's file manager and browser.
class CDesktopPrompts : public IUserPrompts
{
public:
    // The open-file dialog as ChooseMediaFiles shows it.
    static std::unique_ptr<wxFileDialog> MakeMediaFileDialog(wxWindow* parent);
    // The files chosen in that dialog (its GetPaths) as full UTF-8 paths, in
    // the dialog's order, each exactly as chosen.
    static std::vector<std::string> ChosenFiles(const wxArrayString& paths);

    std::optional<std::vector<std::string>> ChooseMediaFiles(wxWindow* parent) override;
    bool AskYesNo(wxWindow* parent, const std::string& question, const std::string& title) override;
    void ShowMessage(wxWindow* parent, const std::string& text, bool error) override;
    void OpenFolder(const std::string& folder) override;
    void OpenPage(const std::string& path, const std::string& anchor) override;
};
