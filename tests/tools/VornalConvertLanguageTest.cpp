// vornal-convert in the user's language: its help, statuses, reasons and
// usage errors come from the catalogues, in the language gettext picks from
// the environment, which is the one the window picks too.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/Languages.h"
#include "support/IsolatedEnvironment.h"
#include "support/Media.h"

namespace
{
using namespace testsupport;

// vornal-convert with the environment of the test and the given variables
// set (LANGUAGE unset unless given).
Outcome VornalConvertIn(const std::vector<std::string>& variables, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG"};
    command.insert(command.end(), variables.begin(), variables.end());
    command.push_back(BuiltProgram("vornal-convert"));
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram("env", command);
}

const std::vector<std::string> kGerman = {"LC_ALL=de_DE.UTF-8"};
}

TEST(VornalConvertLanguage, HelpStatusesReasonsAndErrorsAreGerman)
{
    const Outcome help = VornalConvertIn(kGerman, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    for (const char* line : {"Aufruf: vornal-convert [--bitrate KBIT/S] [--beside | --folder ORDNER]", "\n  --replace ",
                             "\n  --existing keep|replace|skip\n", "\n  --no-check ", "\n  --threads N ",
                             "Exit-Status: 0, wenn jede Datei fertig ist"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;

    const TestFolder dir;
    const fs::path good = dir / "gut.wma";
    ASSERT_TRUE(MakeWma(good, 1));
    const fs::path text = dir / "text.wma";
    WriteFile(text, reinterpret_cast<const std::uint8_t*>("not media\n"), 10);
    const Outcome run = VornalConvertIn(kGerman, {"--beside", text.string(), good.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, text.string() + ": Fehlgeschlagen: keine Mediendatei\n" + good.string() + ": Decodieren ...\n" +
                           good.string() + ": Codieren ...\n" + good.string() + ": Fertig.\n");

    // Its MP3 is there now and up to date: skipped.
    const Outcome again = VornalConvertIn(kGerman, {"--beside", "--existing", "skip", good.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, good.string() + ": Bereits aktuell.\n");

    const std::pair<std::vector<std::string>, std::string> usages[] = {
        {{"--tags", "--no-tags"}, "--tags und --no-tags schließen einander aus"},
        {{"--existing", "neu"}, "--existing braucht keep, replace oder skip"},
        {{"--existing", "keep", "--replace"}, "--existing und --replace widersprechen einander"},
    };
    for (const auto& [args, error] : usages)
    {
        std::vector<std::string> withFile = args;
        withFile.push_back(good.string());
        const Outcome usage = VornalConvertIn(kGerman, withFile);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.err.rfind("vornal-convert: " + error + "\n\nAufruf: ", 0), 0u) << usage.err;
    }

    // --verbose says where a file failed in German too.
    const Outcome verbose = VornalConvertIn(kGerman, {"--verbose", "--beside", text.string()});
    EXPECT_NE(verbose.err.find(text.string() + ": fehlgeschlagen im Schritt „Decodieren“\n"), std::string::npos)
        << verbose.err;
}

// Which language, by the environment: gettext's choice in vornal-convert,
// and the window's rule (shell::MessageLanguages) agrees with it.
TEST(VornalConvertLanguage, TheLanguageFollowsTheEnvironmentAsGettextReadsIt)
{
    struct Case
    {
        std::vector<std::string> variables;
        const char* language; // "" for English
    };
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, "de"},
        {{"LC_ALL=fr_FR.UTF-8", "LANG=de_DE.UTF-8"}, "fr"},
        {{"LC_MESSAGES=es_ES.UTF-8", "LANG=de_DE.UTF-8"}, "es"},
        {{"LC_ALL=es_MX.UTF-8"}, "es"},
        // LANGUAGE, a list, before the locale ...
        {{"LANGUAGE=fr", "LC_ALL=de_DE.UTF-8"}, "fr"},
        {{"LANGUAGE=pt:es", "LC_ALL=pt_BR.UTF-8"}, "es"},
        {{"LANGUAGE=C:de", "LC_ALL=de_DE.UTF-8"}, ""},
        {{"LANGUAGE=en:de", "LC_ALL=fr_FR.UTF-8"}, "de"},
        // ... unless the locale is C.
        {{"LANGUAGE=de", "LC_ALL=C"}, ""},
        // No catalogue: English.
        {{"LC_ALL=pt_BR.UTF-8"}, ""},
        {{}, ""},
    };
    const std::map<std::string, std::string> usageWord = {
        {"", "Usage: "}, {"de", "Aufruf: "}, {"fr", "Utilisation\u00a0: "}, {"es", "Uso: "}};
    for (const Case& c : cases)
    {
        const std::string shown = ::testing::PrintToString(c.variables);
        const Outcome help = VornalConvertIn(c.variables, {"--help"});
        EXPECT_EQ(help.status, 0) << shown << help.err;
        EXPECT_EQ(help.out.rfind(usageWord.at(c.language), 0), 0u) << shown << "\n" << help.out;

        // The window's rule, with the locale that setlocale gives (the first
        // of LC_ALL, LC_MESSAGES and LANG that is set).
        std::string language, locale;
        for (const char* name : {"LC_ALL=", "LC_MESSAGES=", "LANG="})
            for (const std::string& variable : c.variables)
                if (locale.empty() && variable.rfind(name, 0) == 0)
                    locale = variable.substr(std::string(name).size());
        for (const std::string& variable : c.variables)
            if (variable.rfind("LANGUAGE=", 0) == 0)
                language = variable.substr(9);
        EXPECT_EQ(
            shell::ChooseTranslation(shell::MessageLanguages(language.c_str(), locale.empty() ? "C" : locale.c_str()),
                                     {"de", "es", "fr"}),
            c.language)
            << shown;
    }
}
