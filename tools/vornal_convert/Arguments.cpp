/*
 * Walks the command line once, left to right, and fills the overrides for this run and the list of
 * FILE arguments. Small parsers check the values that options take. The first error ends the walk:
 * it prints the message with the help, sets status 2 and returns no arguments, and the caller
 * exits with that status. An option's effect goes into the returned overrides, except for
 * --verbose, which switches the decoder library's logging at once.
 */
#include "tools/vornal_convert/Arguments.h"

#include "platform/graph/FFmpeg.h"
#include "res/Gettext.h"
#include "res/Version.h"
#include "settings/OutputSettings.h"
#include "tools/vornal_convert/Terminal.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace cli
{
namespace
{
// The help, in four parts that translators take one at a time.
// TRANSLATORS: vornal-convert --help. Option names stay as they are; the
// words in capitals (KBPS, DIR, FILE) may be translated, the same in all
// four parts.
constexpr const char* kUsageSynopsis =
    N_("Usage: vornal-convert [--bitrate KBPS] [--beside | --folder DIR] [--existing keep|replace|skip]\n"
       "                      [--tags | --no-tags] [--keep-dates] [--portable-names] [--no-check]\n"
       "                      [--threads N] [--verbose] FILE...\n");
constexpr const char* kUsageDescription =
    N_("Converts each FILE (WMA, WMV, MP3 or any other media file with sound) to an\n"
       "MP3 file, one after the other, with the settings the program keeps. A FILE\n"
       "that is a folder stands for every media file in it and its subfolders, in\n"
       "name order; with --folder their outputs keep the subfolders below it. The\n"
       "options replace a setting for this run only; nothing is saved. A file given\n"
       "twice, by the same or another path, is converted once.\n");
// TRANSLATORS: keep each option at the start of its line, after two spaces.
constexpr const char* kUsageOptions =
    N_("  --bitrate KBPS  MP3 bitrate in kbit/s (for example 128 or 192)\n"
       "  --beside        put each output beside its source, the prefix added to its name\n"
       "  --folder DIR    put every output into DIR\n"
       "  --existing keep|replace|skip\n"
       "                  what to do when an MP3 file of the output's name is already\n"
       "                  there: keep it and give the output the next free numbered\n"
       "                  name (\"song (2).mp3\"), replace it, or skip the file when that\n"
       "                  MP3 is up to date (not older than the file; an older one is\n"
       "                  replaced)\n"
       "  --replace       the same as --existing replace\n"
       "  --keep-dates    give each MP3 its source's modification time\n"
       "  --portable-names\n"
       "                  use names that memory cards and Windows accept (always done\n"
       "                  on FAT, exFAT, NTFS and SMB folders)\n"
       "  --no-check      do not check each MP3 after encoding\n"
       "  --verbose       also print the decoder library's messages and its raw errors,\n"
       "                  and where each failed file failed\n"
       "  --threads N     encode each file on N threads (1: one thread, 0: one per core);\n"
       "                  the MP3 file is the same whatever N is\n"
       "  --tags          copy tags and cover pictures from the sources\n"
       "  --no-tags       write outputs without tags\n"
       "  --help          show this text\n"
       "  --version       print the version and exit\n");
constexpr const char* kUsageEnd =
    N_("Each status change is printed as it happens. Ctrl-C cancels the conversion,\n"
       "as do SIGTERM, SIGHUP and a closed output pipe.\n"
       "Exit status: 0 when every file is done or up to date, 1 when any failed or the run was\n"
       "cancelled, 2 on a usage error.\n");

// The help in the user's language.
std::string Usage()
{
    // The parts are looked up here, at the call, so the locale and the text catalogue must be set
    // up before the command line is parsed. Each part ends in a newline, so the one added between
    // them makes a blank line.
    return std::string(res::Tr(kUsageSynopsis)) + "\n" + res::Tr(kUsageDescription) + "\n" + res::Tr(kUsageOptions) +
           "\n" + res::Tr(kUsageEnd);
}

// Returns nullopt so that the parser can report an error and leave in one return statement. The
// text goes to standard error, whereas a requested --help goes to standard output.
std::nullopt_t UsageError(int& exitStatus, const std::string& message)
{
    std::fprintf(stderr, "vornal-convert: %s\n\n%s", message.c_str(), Usage().c_str());
    exitStatus = 2;
    return std::nullopt;
}

// Accepts plain digits only, so signs and spaces are refused. The limit of four characters keeps
// the value at 9999 or below, which std::stoi converts without throwing. A number over the maximum
// is still written to threads, so callers must look at the result before using it.
bool ParseThreads(const std::string& text, int& threads)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    threads = std::stoi(text);
    return threads <= OutputSettings::kMaxEncodeThreads;
}

// The match is exact and case-sensitive; on any other word choice keeps the value it had.
bool ParseExisting(const std::string& text, int& choice)
{
    if (text == "keep")
        choice = OutputSettings::kKeepExisting;
    else if (text == "replace")
        choice = OutputSettings::kReplaceExisting;
    else if (text == "skip")
        choice = OutputSettings::kSkipUpToDate;
    else
        return false;
    return true;
}

// Takes the same digits as the thread count but refuses 0. Any number from 1 to 9999 passes,
// whether or not MP3 has such a bitrate: "0128" gives 128, "00128" is too long.
bool ParseBitrate(const std::string& text, int& bitrate)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    bitrate = std::stoi(text);
    return bitrate > 0;
}
}

std::optional<Arguments> ParseArguments(int argc, char** argv, int& exitStatus)
{
    Arguments arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // After "--" everything is a file, so "-- -x.mp3" names a file that starts with a dash. A
        // lone "-" and an empty argument also count as files and not as unknown options.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            arguments.files.push_back(arg);
        }
        else if (arg == "--")
        {
            optionsEnded = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            // Acts when the walk reaches it: "--threads x --help" has already ended with status 2,
            // while "--help --threads x" prints the help and ends with 0.
            std::fputs(Usage().c_str(), stdout);
            exitStatus = 0;
            return std::nullopt;
        }
        else if (arg == "--version")
        {
            std::printf("vornal-convert %s\n", res::kVersion);
            exitStatus = 0;
            return std::nullopt;
        }
        else if (arg == "--bitrate")
        {
            int bitrate = 0;
            // The test against argc comes first so that a missing value is never read. On success
            // the extra step of i passes over the value, which would otherwise be taken for a
            // file. Given twice, the later bitrate wins.
            if (i + 1 >= argc || !ParseBitrate(argv[i + 1], bitrate))
                return UsageError(exitStatus, res::Tr(N_("--bitrate needs a bitrate in kbit/s")));
            arguments.override.bps = bitrate;
            ++i;
        }
        else if (arg == "--verbose")
        {
            graph::ff::SetVerboseLog(true);
        }
        else if (arg == "--tags" || arg == "--no-tags")
        {
            // Tests for an earlier choice of either kind, so --tags given twice is refused as
            // well.
            if (arguments.override.copyTags)
                return UsageError(exitStatus, res::Tr(N_("--tags and --no-tags exclude each other")));
            arguments.override.copyTags = arg == "--tags" ? 1 : 0;
        }
        else if (arg == "--threads")
        {
            int threads = 0;
            if (i + 1 >= argc || !ParseThreads(argv[i + 1], threads))
                return UsageError(exitStatus, res::Formatted(N_("--threads needs a number of threads from 0 to %s"),
                                                             std::to_string(OutputSettings::kMaxEncodeThreads)));
            arguments.override.encodeThreads = threads;
            ++i;
        }
        else if (arg == "--beside")
        {
            if (arguments.override.folderChoose)
                return UsageError(exitStatus, res::Tr(N_("--beside and --folder exclude each other")));
            arguments.override.folderChoose = 0;
        }
        else if (arg == "--folder")
        {
            if (arguments.override.folderChoose)
                return UsageError(exitStatus, res::Tr(N_("--beside and --folder exclude each other")));
            // An empty value, as a shell passes for "$DIR" when DIR is unset, is refused before it
            // is made into a path.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError(exitStatus, res::Tr(N_("--folder needs a folder")));
            std::error_code ec;
            // The folder must already exist; it is not created here. It is stored as an absolute
            // path, so the override does not depend on the current folder later. The error code
            // forms of these calls report a failure as a usage error instead of throwing.
            const auto folder = std::filesystem::absolute(argv[i + 1], ec);
            if (ec || !std::filesystem::is_directory(folder, ec))
                return UsageError(exitStatus, res::Formatted(N_("no such folder: %s"), ForTerminal(argv[i + 1])));
            arguments.override.folderChoose = 1;
            arguments.override.specFolder = folder.string();
            ++i;
        }
        else if (arg == "--replace" || arg == "--existing")
        {
            int choice = OutputSettings::kReplaceExisting;
            // For --replace the first test is false, so no value is read and the preset choice
            // stands. For --existing the value is consumed by the ++i inside the condition, so
            // this branch has no separate step past it.
            if (arg == "--existing" && (i + 1 >= argc || !ParseExisting(argv[++i], choice)))
                // TRANSLATORS: keep, replace and skip are typed as they are.
                return UsageError(exitStatus, res::Tr(N_("--existing needs keep, replace or skip")));
            // Unlike the folder options, a repeat that agrees is accepted: "--replace --existing
            // replace" passes, "--replace --existing skip" does not.
            if (arguments.override.existingFiles && *arguments.override.existingFiles != choice)
                return UsageError(exitStatus, res::Tr(N_("--existing and --replace given with different choices")));
            arguments.override.existingFiles = choice;
        }
        else if (arg == "--keep-dates")
        {
            arguments.override.keepDates = 1;
        }
        else if (arg == "--portable-names")
        {
            arguments.override.portableNames = 1;
        }
        else if (arg == "--no-check")
        {
            arguments.override.checkOutputs = 0;
        }
        else
        {
            return UsageError(exitStatus, res::Formatted(N_("unknown option %s"), ForTerminal(arg)));
        }
    }
    // Checked after the walk because files may stand before, between or after the options; a
    // command line of options alone ends here with status 2.
    if (arguments.files.empty())
        return UsageError(exitStatus, res::Tr(N_("no file to convert")));

    return arguments;
}
}
