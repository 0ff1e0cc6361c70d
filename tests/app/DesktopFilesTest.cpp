// What the program leaves on a desktop: its entry, its AppStream metainfo and
// its manual pages, checked with the desktop's own validators, and installed
// where the desktop looks for them.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/IsolatedEnvironment.h"

namespace fs = std::filesystem;

namespace
{
struct Result
{
    int status = -1;
    std::string output; // standard output and error together
};

Result RunShell(const std::string& command)
{
    Result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Text(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path kSource = KESTRUNE_SOURCE_DIR;
const fs::path kDesktopEntry = kSource / "app" / "vornal.desktop";
const fs::path kMetainfo = kSource / "app" / "org.kestrune.Kestrune.metainfo.xml";

// The long options a text names, in the form "--name".
std::set<std::string> LongOptions(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> options;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        options.insert("--" + (*it)[1].str());
    return options;
}
}

TEST(DesktopFiles, TheDesktopEntryIsValidAndClaimsNoMediaTypes)
{
    const Result result = RunShell("desktop-file-validate '" + kDesktopEntry.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    // The window reads no command line, so it must not offer to open files.
    const std::string entry = Text(kDesktopEntry);
    EXPECT_EQ(entry.find("MimeType"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=vornal\n"), std::string::npos);
}

TEST(DesktopFiles, TheMetainfoIsValidAndNamesTheDesktopEntry)
{
    const Result result = RunShell("appstreamcli validate --no-net '" + kMetainfo.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(Text(kMetainfo).find("<launchable type=\"desktop-id\">vornal.desktop</launchable>"), std::string::npos);
}

TEST(DesktopFiles, TheManualPageAndHelpNameTheSameOptions)
{
    const Result help = RunShell("'" KESTRUNE_BINARY_DIR "/bin/vornal-convert' --help");
    ASSERT_EQ(help.status, 0) << help.output;
    // Option lines of the help: two spaces, then the option.
    const auto helpOptions = LongOptions(help.output, std::regex(R"(\n  --([a-z][a-z-]*))"));
    // Options of the page: an item (.TP) whose tag line starts with one.
    const auto pageText =
        std::regex_replace(Text(kSource / "res" / "man" / "vornal-convert.1"), std::regex(R"(\\-)"), "-");
    const auto pageOptions = LongOptions(pageText, std::regex(R"(\.TP\n\.B[IR]? --([a-z][a-z-]*))"));

    EXPECT_GE(helpOptions.size(), 6u) << help.output;
    EXPECT_EQ(pageOptions, helpOptions);
}

TEST(DesktopFiles, InstalledWhereTheDesktopLooks)
{
    const fs::path prefix = fs::path(std::getenv("TMPDIR")) / "install";
    fs::remove_all(prefix);
    const Result install = RunShell("cmake --install '" KESTRUNE_BINARY_DIR "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(install.status, 0) << install.output;
    for (const char* file : {"bin/vornal", "bin/vornal-convert", "share/applications/vornal.desktop",
                             "share/metainfo/org.kestrune.Kestrune.metainfo.xml", "share/man/man1/vornal.1",
                             "share/man/man1/vornal-convert.1"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    const Result page = RunShell("man -l '" + (prefix / "share/man/man1/vornal-convert.1").string() + "' | cat");
    EXPECT_NE(page.output.find("vornal-convert - convert media files to MP3 files"), std::string::npos) << page.output;
    fs::remove_all(prefix);
}
