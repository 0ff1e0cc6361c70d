#include "app/vornalApp.h"

#include <cstdio>

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/AboutDlg.h"
#include "frame/FramePictures.h"
#include "frame/MainFrame.h"
#include "res/Resource.h"

bool CvornalApp::OnInit()
{
    // No base call: it would parse the command line, which the program does
    // not read.
    SetAppDisplayName("Kestrune");
    wxInitAllImageHandlers();
    Bind(wxEVT_MENU, &CvornalApp::OnAppAbout, this, res::ID_APP_ABOUT);

    auto* frame = new CMainFrame;
    if (!frame->Create())
    {
        std::fprintf(stderr, "vornal: the main window could not be created.\n");
        return false;
    }
    SetTopWindow(frame);
    frame->SetIcons(AppIconBundle());
    frame->Show();
    frame->m_wndView->SetFocus();
    return true;
}

void CvornalApp::OnInitCmdLine(wxCmdLineParser&)
{
}

bool CvornalApp::OnCmdLineParsed(wxCmdLineParser&)
{
    return true;
}

void CvornalApp::OnAppAbout(wxCommandEvent&)
{
    CAboutDlg dialog(GetTopWindow());
    dialog.ShowModal();
}

int RunVornal(int argc, char** argv)
{
    res::AllowCommandIdsAbove32767();
    wxApp::SetInstance(new CvornalApp);
    // wxEntryStart opens the display; without one there is nothing to show.
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr,
                     "vornal: cannot open a display. Kestrune is a desktop program: start it in a "
                     "graphical session (DISPLAY or WAYLAND_DISPLAY must name a running display).\n");
        return 2;
    }
    int status = 1;
    if (wxTheApp->CallOnInit())
        status = wxTheApp->OnRun();
    else
        wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
