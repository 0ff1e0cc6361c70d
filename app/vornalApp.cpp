#include "app/vornalApp.h"

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/AboutDlg.h"
#include "app/SignalClose.h"
#include "convert/output/TempFiles.h"
#include "frame/FramePictures.h"
#include "frame/MainFrame.h"
#include "res/Resource.h"
#include "res/Translations.h"
#include "settings/OutputSettings.h"

CvornalApp::CvornalApp() = default;

CvornalApp::~CvornalApp() = default;

bool CvornalApp::OnInit()
{
    // No base call: it would parse the command line, which the program does
    // not read.
    SetAppDisplayName("Kestrune");
    res::UseUserLanguage();
    wxInitAllImageHandlers();
    Bind(wxEVT_MENU, &CvornalApp::OnAppAbout, this, res::ID_APP_ABOUT);

    // What a killed run left goes now; off the UI thread, since the output
    // folder may sit on a disk that takes seconds to wake.
    std::vector<std::filesystem::path> outputFolders;
    if (const OutputSettings settings; settings.OutputsToSpecFolder())
        outputFolders.emplace_back(settings.m_strSpecFolder);
    std::thread([outputFolders] { SweepStaleTempFiles(outputFolders); }).detach();

    auto* frame = new CMainFrame;
    if (!frame->Create())
    {
        std::fprintf(stderr, "vornal: %s\n", _("the main window could not be created.").utf8_str().data());
        return false;
    }
    SetTopWindow(frame);
    m_pMainFrame = frame;
    frame->SetIcons(AppIconBundle());
    frame->Show();
    frame->m_wndView->SetFocus();
    m_pSignalClose = std::make_unique<CSignalClose>(frame);
    return true;
}

int CvornalApp::OnExit()
{
    m_pSignalClose.reset();
    return wxApp::OnExit();
}

void CvornalApp::OnInitCmdLine(wxCmdLineParser&) {}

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
    return RunVornalApp(new CvornalApp, argc, argv);
}

int RunVornalApp(CvornalApp* app, int argc, char** argv)
{
    res::AllowCommandIdsAbove32767();
    wxApp::SetInstance(app);
    // wxEntryStart opens the display; without one there is nothing to show.
    // Said before the window's translations are loaded: in the user's
    // language through plain gettext.
    std::setlocale(LC_ALL, "");
    res::BindTextDomain();
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "vornal: %s\n",
                     res::Tr(N_("cannot open a display. Kestrune is a desktop program: start it in a graphical "
                                "session (DISPLAY or WAYLAND_DISPLAY must name a running display).")));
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
