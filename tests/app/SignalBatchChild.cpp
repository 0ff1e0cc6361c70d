// The real program, with one file put in its list and "Convert all" started
// as if the user had done it (the program reads no command line, so a test
// cannot seed it another way). Prints "encoding" once the file's encode has
// begun; the test then signals it.
//
//   vornal_signal_child SOURCE

#include <cstdio>
#include <string>

#include <wx/timer.h>

#include "app/vornalApp.h"
#include "frame/MainFrame.h"

namespace
{
constexpr int kConvertAll = 32773;

class CBatchApp : public CvornalApp
{
public:
    explicit CBatchApp(std::string source) : m_source(std::move(source)) {}

    bool OnInit() override
    {
        if (!CvornalApp::OnInit())
            return false;
        if (m_pMainFrame->AddFileToList(m_source).outcome != CChildView::AddResult::kAdded)
        {
            std::fprintf(stderr, "cannot add %s\n", m_source.c_str());
            return false;
        }
        wxCommandEvent convert(wxEVT_MENU, kConvertAll);
        m_pMainFrame->ProcessWindowEvent(convert);
        m_watch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Watch(); });
        m_watch.Start(10);
        return true;
    }

    int OnExit() override
    {
        m_watch.Stop();
        return CvornalApp::OnExit();
    }

private:
    void Watch()
    {
        const long row = m_pMainFrame->m_wndView->FindRow(m_source);
        if (row >= 0 && m_pMainFrame->m_wndView->CellText(row, CChildView::kColumnStatus) == "Encoding ...")
        {
            std::puts("encoding");
            std::fflush(stdout);
            m_watch.Stop();
        }
    }

    std::string m_source;
    wxTimer m_watch;
};
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return RunVornalApp(new CBatchApp(argv[1]), argc, argv);
}
