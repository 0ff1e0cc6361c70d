#pragma once

// The main window as a test fixture, and what its enable rules say.

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "frame/MainFrame.h"
#include "support/Wx.h"

namespace testsupport
{
// Whether the frame's enable rule for a command enables it.
inline bool RuleEnables(CMainFrame& frame, int id)
{
    wxUpdateUIEvent event(id);
    event.SetEventObject(&frame);
    frame.ProcessWindowEvent(event);
    return event.GetSetEnabled() && event.GetEnabled();
}

// A real main window, shown, with prompts that answer for the user.
class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new CMainFrame;
        ASSERT_TRUE(m_frame->Create());
        auto prompts = std::make_unique<ScriptedPrompts>();
        m_prompts = prompts.get();
        m_frame->SetPrompts(std::move(prompts));
        m_frame->Show();
        ASSERT_TRUE(WaitFor([&] { return m_frame->IsShownOnScreen(); }));
        Settle(50);
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        Pump();
    }

    // Sends a command as a menu choice or toolbar click would.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }

    wxWeakRef<CMainFrame> m_frame;
    ScriptedPrompts* m_prompts = nullptr;
};
}
