// Writes the application icon as PNG files for the desktop's icon theme:
//   make_icons <output-dir> <name>  ->  <output-dir>/<N>x<N>/apps/<name>.png
#include <cstdio>
#include <filesystem>
#include <string>

#include <wx/image.h>
#include <wx/init.h>

#include "frame/FramePictures.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_icons <output-dir> <name>\n");
        return 2;
    }
    wxInitializer init;
    // Without this handler SaveFile could not write PNG; wxImage owns it from here and deletes it
    // at clean-up.
    wxImage::AddHandler(new wxPNGHandler);
    for (int size : res::kAppIconSizes)
    {
        // A size of 48, for instance, goes into <output-dir>/48x48/apps.
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / dimension / "apps";
        std::filesystem::create_directories(dir);
        const std::filesystem::path file = dir / (std::string(argv[2]) + ".png");
        // The first icon that cannot be written ends the run with 1; those already written stay
        // where they are.
        if (!PictureToImage(res::DrawAppIcon(size)).SaveFile(file.string(), wxBITMAP_TYPE_PNG))
        {
            std::fprintf(stderr, "make_icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
