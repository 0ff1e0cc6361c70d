#include "app/AboutDlg.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "frame/FramePictures.h"
#include "res/Strings.h"

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // Places and sizes in dialog units, so the box follows the font.
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    SetClientSize(size(205, 89));

    const wxSize iconSize = size(21, 20);
    const int iconPixels = iconSize.y >= 32 ? 32 : 16;
    m_pIcon = new wxStaticBitmap(this, wxID_ANY, PictureToBitmap(res::DrawAppIcon(iconPixels)), at(7, 7));

    struct Line
    {
        const char* text;
        int x, y, width;
    };
    const Line lines[] = {
        {res::kAppName, 58, 7, 89},
        {res::kVersionText, 84, 17, 37},
        {res::kCopyright, 7, 35, 191},
        {res::kRightsReserved, 69, 46, 66},
    };
    for (const Line& line : lines)
    {
        m_lines.push_back(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(line.text), at(line.x, line.y),
                                           size(line.width, 8), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE));
    }

    auto* ok = new wxButton(this, wxID_OK, "OK", at(77, 66), size(50, 16));
    ok->SetDefault();
    SetEscapeId(wxID_OK);
    CentreOnParent();
}

std::vector<wxString> CAboutDlg::Lines() const
{
    std::vector<wxString> texts;
    for (const wxStaticText* line : m_lines)
        texts.push_back(line->GetLabel());
    return texts;
}
