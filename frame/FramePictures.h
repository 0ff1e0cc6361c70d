#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include "res/Pictures.h"

// The drawn pictures as wxWidgets images. UI thread.
wxImage PictureToImage(const res::Picture& picture);
wxBitmap PictureToBitmap(const res::Picture& picture);
// The application icon in every size it is drawn in.
wxIconBundle AppIconBundle();
