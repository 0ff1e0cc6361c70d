/*
 * Lays out the About box with computed positions instead of sizers. The constructor first measures
 * each line of text, widens the box to fit the widest, and only then places the labels and the
 * button, centred in the final width. The labels are kept in the order they are made, and Lines
 * reads the shown texts back from them.
 */
#include "app/AboutDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "frame/FramePictures.h"
#include "res/Strings.h"

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("About"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // Places and sizes in dialog units, so the box follows the font.
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    SetClientSize(size(205, 89));

    const wxSize iconSize = size(21, 20);
    // Only two drawings are asked for: 20 units that come to 32 pixels or more get the 32-pixel
    // one, and 31 or fewer the 16-pixel one.
    const int iconPixels = iconSize.y >= 32 ? 32 : 16;
    m_pIcon = new wxStaticBitmap(this, wxID_ANY, PictureToBitmap(res::DrawAppIcon(iconPixels)), at(7, 7));

    struct Line
    {
        wxString text;
        int x, y, width;
    };
    const Line lines[] = {
        {wxString::FromUTF8(res::kAppName), 58, 7, 89},
        {wxString::Format(wxGetTranslation(res::kVersionFormat), KESTRUNE_VERSION), 84, 17, 37},
        {wxGetTranslation(res::kCopyright), 7, 35, 191},
        {wxGetTranslation(res::kRightsReserved), 69, 46, 66},
    };
    // A line is as wide as its text needs, at least as wide as the English
    // one's place, and centred; the box grows when a translation is wider.
    const auto needed = [&](const Line& line) {
        return std::max(size(line.width, 8).x, GetTextExtent(line.text).x + size(4, 0).x);
    };
    int width = size(205, 89).x;
    // Seven units of margin on either side: where 7 units are 14 pixels, a line needing 300 pixels
    // asks for a box 328 wide.
    for (const Line& line : lines)
        width = std::max(width, needed(line) + 2 * size(7, 0).x);
    SetClientSize(width, size(205, 89).y);
    for (const Line& line : lines)
    {
        const int lineWidth = needed(line);
        // The dialog owns its child windows and destroys them; m_lines only points at them.
        m_lines.push_back(
            new wxStaticText(this, wxID_ANY, line.text, wxPoint((width - lineWidth) / 2, at(line.x, line.y).y),
                             wxSize(lineWidth, size(line.width, 8).y), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE));
    }

    const wxSize buttonSize = size(50, 16);
    auto* ok = new wxButton(this, wxID_OK, _("OK"), wxPoint((width - buttonSize.x) / 2, at(77, 66).y), buttonSize);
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
