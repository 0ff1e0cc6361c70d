// Makes three temporary paths in the process-wide list, creates their files,
// deletes the second one early, prints every path, and then ends by
// "exit" (std::exit), "return" (from main) or "_exit" (no exit handlers).
//
// "hold FOLDER" instead keeps its files: it prints its pid, two temporary
// WAVs it created and a hidden output begun in FOLDER, then waits to be
// killed, holding its lock as a running conversion does.
#include "convert/output/PendingOutput.h"
#include "convert/output/TempFiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{
int Hold(const char* folder)
{
    CTempFileList& list = TempFileList();
    std::string wavs[2];
    for (std::string& wav : wavs)
    {
        if (!MakeTempFilePath(list, wav))
            return 65;
        std::ofstream(wav) << "RIFF";
    }
    failure::Reason reason = failure::Reason::UnexpectedError;
    auto output = CPendingOutput::Create(std::string(folder) + "/song.mp3", reason);
    if (!output)
        return 66;
    std::printf("%d\n%s\n%s\n%s\n", static_cast<int>(getpid()), wavs[0].c_str(), wavs[1].c_str(),
                output->Path().c_str());
    std::fflush(stdout);
    for (;;)
        pause();
}
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argv[2]);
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
