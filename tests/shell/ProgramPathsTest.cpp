// The program's own folders in the build tree (laid out as installed), and
// the choice of a page by language among the pages built there.

#include "platform/shell/ProgramPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(ProgramPaths, FoldersOfTheBuildTreeAsInstalled)
{
    const fs::path build = fs::canonical(KESTRUNE_BINARY_DIR);
    EXPECT_EQ(shell::ProgramDataDir(), build / "share" / "kestrune");
    EXPECT_EQ(shell::ProgramLocaleDir(), build / "share" / "locale");
    EXPECT_TRUE(fs::is_regular_file(shell::ProgramLocaleDir() / "de" / "LC_MESSAGES" / "kestrune.mo"));
}

TEST(ProgramPaths, APageInTheLanguageElseTheEnglishOriginal)
{
    struct Case
    {
        const char* language;
        const char* page; // under share/kestrune/help
    };
    const Case cases[] = {
        {"de", "de/index.html"},
        {"fr", "fr/index.html"},
        {"es", "es/index.html"},
        // As a locale names it: territory, encoding and variant.
        {"de_AT.UTF-8@euro", "de/index.html"},
        {"es_MX", "es/index.html"},
        {"fr-CA", "fr/index.html"},
        // No translation: the original.
        {"pt_BR", "index.html"},
        {"en", "index.html"},
        {"en_GB", "index.html"},
        {"C", "index.html"},
        {"", "index.html"},
        // Never a folder outside the pages.
        {"..", "index.html"},
        {"../help", "index.html"},
        {"/tmp", "index.html"},
        {"de/../..", "index.html"},
    };
    const fs::path help = shell::ProgramDataDir() / "help";
    for (const Case& c : cases)
    {
        const fs::path page = shell::ProgramDataPage("help", "index.html", c.language);
        EXPECT_EQ(page, help / c.page) << c.language;
        EXPECT_TRUE(fs::is_regular_file(page)) << c.language;
    }
}
