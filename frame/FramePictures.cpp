/*
 * Converts drawn pictures, stored as four interleaved bytes per pixel, into wxWidgets images, and
 * builds bitmaps and the icon bundle from those.
 */
#include "frame/FramePictures.h"

#include <cstring>

#include <wx/icon.h>
#include <wx/image.h>

wxImage PictureToImage(const res::Picture& picture)
{
    // Left uncleared, since the loop writes every pixel.
    wxImage image(picture.width, picture.height, false);
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    for (std::size_t i = 0; i < pixels; ++i)
    {
        // wxImage keeps alpha in a separate plane: pixel 2 copies rgba[8..10] to rgb[6..8] and
        // rgba[11] to alpha[2].
        std::memcpy(rgb + i * 3, &picture.rgba[i * 4], 3);
        alpha[i] = picture.rgba[i * 4 + 3];
    }
    return image;
}

wxBitmap PictureToBitmap(const res::Picture& picture)
{
    return wxBitmap(PictureToImage(picture));
}

wxIconBundle AppIconBundle()
{
    wxIconBundle bundle;
    for (int size : res::kAppIconSizes)
    {
        wxIcon icon;
        icon.CopyFromBitmap(PictureToBitmap(res::DrawAppIcon(size)));
        bundle.AddIcon(icon);
    }
    return bundle;
}
