// The application: its About box, its icon, and starting without a display.

#include <string>

#include <wx/statbmp.h>

#include "app/AboutDlg.h"
#include "frame/FramePictures.h"
#include "frame/MainFrame.h"
#include "support/Programs.h"
#include "support/Wx.h"

TEST(AboutBox, ShowsNameVersionCopyrightAndOk)
{
    auto* frame = new CMainFrame;
    ASSERT_TRUE(frame->Create());
    frame->Show();
    {
        CAboutDlg about(frame);
        EXPECT_EQ(about.GetTitle(), "About");
        EXPECT_EQ(about.GetParent(), frame);
        const std::vector<wxString> lines = about.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Kestrune");
        EXPECT_EQ(lines[1], "Version 2.1");
        EXPECT_TRUE(lines[2].StartsWith("Copyright")) << lines[2];
        EXPECT_NE(lines[3].Lower().Find("rights reserved"), wxNOT_FOUND) << lines[3];
        ASSERT_NE(about.m_pIcon, nullptr);
        EXPECT_TRUE(about.m_pIcon->GetBitmap().IsOk());
        auto* ok = about.FindWindow(wxID_OK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetLabel(), "OK");
        EXPECT_EQ(about.GetEscapeId(), wxID_OK);

        // Modal until OK: end it from inside its own loop, as a click would.
        about.CallAfter([&about] { about.EndModal(wxID_OK); });
        EXPECT_EQ(about.ShowModal(), wxID_OK);
    }
    frame->Destroy();
    testsupport::Pump();
}

TEST(AppIcon, DrawnInEachSizeWithATransparentBackground)
{
    const wxIconBundle bundle = AppIconBundle();
    for (int size : {16, 32, 48, 128})
    {
        const wxIcon icon = bundle.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
        const res::Picture picture = res::DrawAppIcon(size);
        EXPECT_EQ(picture.rgba[3], 0) << "corner is transparent at " << size;
        // Some light blue (the drive) and some green (the arrow).
        int blue = 0, green = 0;
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        {
            const int r = picture.rgba[i], g = picture.rgba[i + 1], b = picture.rgba[i + 2];
            if (picture.rgba[i + 3] < 200)
                continue;
            blue += b > 200 && r < b && g > r;
            green += g > 150 && r < 100 && b < 100;
        }
        EXPECT_GT(blue, size * size / 20) << size;
        EXPECT_GT(green, size * size / 40) << size;
    }
}

TEST(Startup, WithoutADisplayTheProgramSaysSoAndFails)
{
    const testsupport::Outcome run =
        testsupport::RunProgram("env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", testsupport::BuiltProgram("vornal"),
                                        "some-file.wma"});
    const std::string output = run.out + run.err;
    ASSERT_GE(run.status, 0) << "it must end, not crash: " << output;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(output.find("cannot open a display"), std::string::npos) << output;
}
