#pragma once

#include <wx/app.h>

class CMainFrame;

// The application: makes the main window, gives it its icon and shows it.
// The command line is not read. The About command ends here.
class CvornalApp : public wxApp
{
public:
    bool OnInit() override;
    // Start-up takes no arguments: ignore whatever the command line holds.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void OnAppAbout(wxCommandEvent& event);
};

// Runs the program. Prints a message and returns non-zero when there is no
// display to open or the main window cannot be made.
int RunVornal(int argc, char** argv);
