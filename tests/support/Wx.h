#pragma once

// Support for tests that drive real windows: one wxWidgets application for
// the whole test binary (set up before the first test, torn down after the
// last), a way to let queued events run, and prompts that answer for the user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include "filelist/UserPrompts.h"
#include "res/Resource.h"

namespace testsupport
{
class WxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static char name[] = "kestrune-test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        // A failed assertion would open a dialog and wait for a click that
        // never comes: make it a test failure instead.
        wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
                ADD_FAILURE() << "wxWidgets assertion at " << file << ":" << line << ": " << cond << " " << msg;
            });
        // As the program does when it starts.
        res::AllowCommandIdsAbove32767();
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: GUI tests run under xvfb-run";
        ASSERT_TRUE(wxTheApp->CallOnInit());
        wxInitAllImageHandlers();
        m_loop = new wxEventLoop;
        wxEventLoopBase::SetActive(m_loop);
    }

    void TearDown() override
    {
        Pump();
        wxEventLoopBase::SetActive(nullptr);
        delete m_loop;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }

    // Runs what is waiting: toolkit events, queued calls, then idle time
    // (enable rules, deferred deletion of windows).
    static void Pump()
    {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (int i = 0; i < 100 && loop != nullptr && loop->Pending(); ++i)
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }

private:
    wxEventLoop* m_loop = nullptr;
};

inline ::testing::Environment* const kWxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

inline void Pump()
{
    WxEnvironment::Pump();
}

// Lets events run until done() holds or the time is up; returns done().
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets events run for a while (for a window to settle after a change).
inline void Settle(int milliseconds = 100)
{
    WaitFor([] { return false; }, milliseconds);
}

// The window of type T that is open and modal (a dialog in ShowModal); null
// when none is.
template <class T>
T* OpenModal()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(window); found != nullptr && found->IsModal())
            return found;
    return nullptr;
}

// What the screen shows of a window, its border and bars included.
inline wxBitmap Screenshot(wxWindow& window)
{
    const wxRect rect = window.GetScreenRect();
    wxBitmap shot(rect.width, rect.height, 24);
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    EXPECT_TRUE(memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y));
    memory.SelectObject(wxNullBitmap);
    return shot;
}

// Keeps a picture as <build>/artifacts/<name>, for people to look at (CI
// keeps the folder); false when it cannot be written.
inline bool SaveArtifact(const wxBitmap& picture, const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(KESTRUNE_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(dir);
    return picture.SaveFile((dir / name).string(), wxBITMAP_TYPE_PNG);
}

// Answers the program's questions as the test says and records what the
// program asked and opened.
class ScriptedPrompts : public IUserPrompts
{
public:
    std::optional<std::vector<std::string>> chosenFiles;
    bool answerYes = false;

    int fileDialogs = 0;
    std::vector<std::string> questions;
    std::vector<std::string> questionTitles;
    std::vector<std::string> messages;
    std::vector<std::string> openedFolders;
    std::vector<std::string> openedPages;

    std::optional<std::vector<std::string>> ChooseMediaFiles(wxWindow*) override
    {
        ++fileDialogs;
        return chosenFiles;
    }
    bool AskYesNo(wxWindow*, const std::string& question, const std::string& title) override
    {
        questions.push_back(question);
        questionTitles.push_back(title);
        return answerYes;
    }
    void ShowMessage(wxWindow*, const std::string& text, bool) override { messages.push_back(text); }
    void OpenFolder(const std::string& folder) override { openedFolders.push_back(folder); }
    // Recorded as path#anchor, or the path alone for the top of the page.
    void OpenPage(const std::string& path, const std::string& anchor) override
    {
        openedPages.push_back(anchor.empty() ? path : path + "#" + anchor);
    }
};
}
