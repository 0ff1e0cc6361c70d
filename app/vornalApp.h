#pragma once

#include <memory>

#include <wx/app.h>

class CMainFrame;
class CSignalClose;

// The application: makes the main window, gives it its icon and shows it.
// The command line is not read. The About command ends here.
class CvornalApp : public wxApp
{
public:
    CvornalApp();
    ~CvornalApp() override;

    bool OnInit() override;
    int OnExit() override;
    // Start-up takes no arguments: ignore whatever the command line holds.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void OnAppAbout(wxCommandEvent& event);

    // The main window, once OnInit has made it (tests that drive the
    // program reach it here).
    CMainFrame* m_pMainFrame = nullptr;

private:
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does.
    std::unique_ptr<CSignalClose> m_pSignalClose;
};

// Runs the program. Prints a message and returns non-zero when there is no
// display to open or the main window cannot be made.
int RunVornal(int argc, char** argv);

// Runs the program with the given application object (a CvornalApp, or one
// made from it), which the toolkit then owns.
int RunVornalApp(CvornalApp* app, int argc, char** argv);
