// What the program leaves on a desktop: its entry, its AppStream metainfo, its
// icons and its manual pages, checked with the desktop's own validators,
// installed where the desktop looks for them, and all of one version.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "res/Version.h"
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

// The desktop's one name for the program: desktop entry, metainfo and icon.
const std::string kAppId = "org.kestrune.kestrune";
const fs::path kSource = KESTRUNE_SOURCE_DIR;
const fs::path kDesktopEntry = kSource / "app" / (kAppId + ".desktop");
const fs::path kMetainfo = kSource / "app" / (kAppId + ".metainfo.xml");

// The desktop entry and metainfo as built and installed: the English files
// with the translations merged in.
const fs::path kBuiltDesktopEntry = fs::path(KESTRUNE_BINARY_DIR) / "share" / "applications" / (kAppId + ".desktop");
const fs::path kBuiltMetainfo = fs::path(KESTRUNE_BINARY_DIR) / "share" / "metainfo" / (kAppId + ".metainfo.xml");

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
    EXPECT_NE(entry.find("\nIcon=" + kAppId + "\n"), std::string::npos);
}

TEST(DesktopFiles, TheMetainfoIsValidAndNamesTheDesktopEntry)
{
    const Result result = RunShell("appstreamcli validate --no-net '" + kMetainfo.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string metainfo = Text(kMetainfo);
    EXPECT_NE(metainfo.find("<id>" + kAppId + "</id>"), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
}

TEST(DesktopFiles, TheBuiltEntryAndMetainfoSpeakEveryLanguageAndStayValid)
{
    const Result entryCheck = RunShell("desktop-file-validate '" + kBuiltDesktopEntry.string() + "'");
    EXPECT_EQ(entryCheck.status, 0) << entryCheck.output;
    EXPECT_EQ(entryCheck.output, "");
    const std::string entry = Text(kBuiltDesktopEntry);
    for (const char* line : {"\nName=Kestrune\n", "\nGenericName=Media to MP3 Converter\n",
                             "\nGenericName[de]=MP3-Konverter für Mediendateien\n",
                             "\nComment[fr]=Convertir des fichiers WMA, WMV et MP3 en fichiers MP3 par lots\n",
                             "\nComment[es]=Convertir archivos WMA, WMV y MP3 en archivos MP3 por lotes\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << entry;
    // The program's name is a name in every language.
    EXPECT_EQ(entry.find("\nName["), std::string::npos) << entry;

    const Result metainfoCheck = RunShell("appstreamcli validate --no-net '" + kBuiltMetainfo.string() + "'");
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.output;
    const std::string metainfo = Text(kBuiltMetainfo);
    for (const char* text :
         {"<summary xml:lang=\"de\">WMA-, WMV- und MP3-Dateien stapelweise in MP3-Dateien umwandeln</summary>",
          "<p xml:lang=\"fr\">Kestrune convertit des fichiers multimédias en fichiers MP3",
          "<li xml:lang=\"es\">Archivos de origen WMA, WMV y MP3, y otros archivos con sonido</li>"})
        EXPECT_NE(metainfo.find(text), std::string::npos) << text << metainfo;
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
    const std::vector<std::string> files = {"bin/vornal",
                                            "bin/vornal-convert",
                                            "lib/kestrune/liblame_enc.so",
                                            "share/applications/" + kAppId + ".desktop",
                                            "share/metainfo/" + kAppId + ".metainfo.xml",
                                            "share/icons/hicolor/16x16/apps/" + kAppId + ".png",
                                            "share/icons/hicolor/128x128/apps/" + kAppId + ".png",
                                            "share/man/man1/vornal.1",
                                            "share/man/man1/vornal-convert.1",
                                            "share/locale/de/LC_MESSAGES/kestrune.mo",
                                            "share/locale/fr/LC_MESSAGES/kestrune.mo",
                                            "share/locale/es/LC_MESSAGES/kestrune.mo",
                                            "share/kestrune/help/de/index.html",
                                            "share/kestrune/home/fr/index.html",
                                            "share/kestrune/home/es/more.html"};
    for (const std::string& file : files)
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // The translated entry, not the English one.
    EXPECT_EQ(Text(prefix / "share/applications" / (kAppId + ".desktop")), Text(kBuiltDesktopEntry));
    const Result page = RunShell("man -l '" + (prefix / "share/man/man1/vornal-convert.1").string() + "' | cat");
    EXPECT_NE(page.output.find("vornal-convert - convert media files to MP3 files"), std::string::npos) << page.output;
    fs::remove_all(prefix);
}

// The version is set once, in the project's CMake file: the programs show it,
// and what carries its own copy (manual pages, metainfo, package) must match.
TEST(DesktopFiles, EverythingNamesTheProjectsVersion)
{
    const std::string version = res::kVersion;
    const Result printed = RunShell("'" KESTRUNE_BINARY_DIR "/bin/vornal-convert' --version");
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.output, "vornal-convert " + version + "\n");

    struct Copy
    {
        fs::path file;
        std::string pattern; // its first match holds the version
    };
    const Copy copies[] = {
        {kSource / "res" / "man" / "vornal.1", R"re(^\.TH [^\n]* "Kestrune ([^"]*)")re"},
        {kSource / "res" / "man" / "vornal-convert.1", R"re(^\.TH [^\n]* "Kestrune ([^"]*)")re"},
        {kMetainfo, R"re(<release version="([^"]*)")re"},
        {kSource / "debian" / "changelog", R"re(^kestrune \(([^)]*)\))re"},
    };
    for (const Copy& copy : copies)
    {
        const std::string text = Text(copy.file);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(copy.pattern))) << copy.file;
        EXPECT_EQ(match[1].str(), version) << copy.file;
    }
}
