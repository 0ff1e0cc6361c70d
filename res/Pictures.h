#pragma once

#include <cstdint>
#include <vector>

// The program's pictures, drawn in code so that they scale cleanly and need
// no image files at run time: the application icon (a light blue storage
// drive with a green arrow pointing into it) and the six toolbar pictures.
// Pure computation on pixel buffers; any thread.
namespace res
{
// Straight (not premultiplied) RGBA, rows top to bottom.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The sizes the icon is made in, in pixels.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 128};

Picture DrawAppIcon(int size);

// The toolbar pictures, 16 x 16, in button order: add media files (a folder
// with a sheet of paper), remove selected (a red cross), convert all (a window
// over an hourglass), open output folder (an open yellow folder), settings (a
// computer with a spark), help (a grey tray holding a purple-and-yellow
// package).
inline constexpr int kToolbarPictureCount = 6;
inline constexpr int kToolbarPictureSize = 16;
std::vector<Picture> DrawToolbarPictures();
}
