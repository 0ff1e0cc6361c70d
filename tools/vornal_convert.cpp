// vornal-convert: converts media files to MP3 without a window, with the same
// controller as the program's "Convert all", the stored settings and the
// options given here (which are not saved). Its parts are in vornal_convert/:
// the command line (Arguments), the files it stands for (ArgumentFiles), the
// rows and their output (ConsoleHost), and the terminal and its signals
// (Terminal).

#include "convert/batch/ConversionController.h"
#include "convert/output/TempFiles.h"
#include "platform/store/SettingsStore.h"
#include "res/Gettext.h"
#include "tools/vornal_convert/ArgumentFiles.h"
#include "tools/vornal_convert/Arguments.h"
#include "tools/vornal_convert/ConsoleHost.h"
#include "tools/vornal_convert/Terminal.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
// What a run that was cancelled prints last.
constexpr const char* kCancelled = N_("Cancelled.");

// Says once, on standard error, when the settings file cannot be read whole:
// the run then takes what it could read and the defaults for the rest,
// which may put outputs elsewhere, at another bitrate, than the user set.
void TellOfADamagedSettingsFile()
{
    store::SettingsStore settings(store::SettingsStore::DefaultPath());
    const store::ReadResult read = settings.Read();
    if (read != store::ReadResult::Damaged && read != store::ReadResult::Unreadable)
        return;
    // TRANSLATORS: %s is the settings file's path.
    const std::string text = res::Formatted(
        N_("the settings file %s cannot be read whole: this run takes the defaults for what it could not read"),
        cli::ForTerminal(settings.Path()));
    std::fprintf(stderr, "vornal-convert: %s\n", text.c_str());
}
}

int main(int argc, char** argv)
{
    using namespace cli;
    // Texts in the user's language, from the window's catalogue.
    std::setlocale(LC_ALL, "");
    res::BindTextDomain();
    int exitStatus = 0;
    std::optional<Arguments> arguments = ParseArguments(argc, argv, exitStatus);
    if (!arguments)
        return exitStatus;

    // The list holds absolute paths, as the window's list does, so that an
    // output beside its source lands beside it whatever the current folder.
    for (std::string& file : arguments->files)
        file = AbsolutePath(file);

    InstallInterruptHandlers();
    TellOfADamagedSettingsFile();

    CArgumentFiles found(arguments->files);
    ScanMediaPaths(arguments->files, found, &g_interrupted);
    if (found.files.empty())
    {
        if (g_interrupted)
            std::puts(res::Tr(kCancelled));
        else
            std::fprintf(stderr, "vornal-convert: %s\n", res::Tr(N_("no media file to convert")));
        return 1;
    }
    std::vector<std::string> foundPaths;
    for (const MediaScanFile& file : found.files)
        foundPaths.push_back(file.path);
    SweepStaleTempFiles(OutputFolders(arguments->override, foundPaths));

    CConsoleHost host(std::move(found.files), isatty(STDOUT_FILENO) == 1);
    {
        CConversionController controller(host, host);
        controller.SetSettingsOverride(std::move(arguments->override));
        controller.OnConvertAll();
        host.Run(controller);
    }
    if (g_interrupted)
        std::puts(res::Tr(kCancelled));
    return host.AllDone() && found.failed == 0 ? 0 : 1;
}
