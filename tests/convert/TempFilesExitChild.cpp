// Makes three temporary paths in the process-wide list, creates their files,
// deletes the second one early, prints every path, and then ends by
// "exit" (std::exit), "return" (from main) or "_exit" (no exit handlers).
#include "convert/TempFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    const char* mode = argv[1];

    CTempFileList& list = TempFileList();
    std::string paths[3];
    for (std::string& path : paths)
    {
        if (!MakeTempFilePath(list, path))
            return 65;
        std::ofstream(path) << "RIFF";
        if (access(path.c_str(), F_OK) != 0)
            return 66;
    }
    if (!DeleteTempFile(list, paths[1]))
        return 67;
    for (const std::string& path : paths)
        std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    if (std::strcmp(mode, "exit") == 0)
        std::exit(0);
    if (std::strcmp(mode, "_exit") == 0)
        _exit(0);
    return 0;
}
