// The choice of the user's language, as gettext makes it.

#include "platform/shell/Languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Names = std::vector<std::string>;

TEST(Languages, MessageLanguagesReadTheLocaleAndLanguageAsGettextDoes)
{
    struct Case
    {
        const char* languageVariable;
        const char* locale;
        Names expected;
    };
    const Case cases[] = {
        {nullptr, "de_DE.UTF-8", {"de_DE.UTF-8"}},
        {"", "fr_FR.UTF-8", {"fr_FR.UTF-8"}},
        // LANGUAGE comes before the locale, in its own order.
        {"es:fr", "de_DE.UTF-8", {"es", "fr"}},
        {"pt_BR::fr:", "de_DE.UTF-8", {"pt_BR", "fr"}},
        {"es", "C.UTF-8", {"es"}},
        // The C locale is English whatever LANGUAGE says (so is a locale
        // that could not be set: setlocale leaves "C").
        {"de", "C", {}},
        {"de", "POSIX", {}},
        {nullptr, "C", {}},
        {"de", nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::MessageLanguages(c.languageVariable, c.locale), c.expected)
            << (c.languageVariable ? c.languageVariable : "(unset)") << " / " << (c.locale ? c.locale : "(null)");
}

TEST(Languages, ATranslationServesItsLanguageAndTheFirstWantedWins)
{
    EXPECT_EQ(shell::TranslationNames("de_AT.UTF-8@euro"), (Names{"de_AT", "de"}));
    EXPECT_EQ(shell::TranslationNames("fr"), (Names{"fr"}));
    EXPECT_EQ(shell::TranslationNames("es-MX"), (Names{"es-MX", "es"}));
    for (const char* none : {"en", "en_GB.UTF-8", "C", "C.UTF-8", "POSIX", "", "..", "../de", "/tmp", "x"})
        EXPECT_EQ(shell::TranslationNames(none), Names{}) << none;
    EXPECT_EQ(shell::TranslationNames("de_/x"), (Names{"de"}));

    const Names available = {"de", "es", "fr", "pt_BR"};
    struct Case
    {
        Names wanted;
        const char* chosen; // "" for English
    };
    const Case cases[] = {
        {{"de_CH.UTF-8"}, "de"},
        {{"pt_BR.UTF-8"}, "pt_BR"},
        {{"pt_PT"}, ""},
        {{"it", "ja", "fr_CA"}, "fr"},
        // "C" stops the search, as in gettext; English has no catalogue and
        // does not.
        {{"it", "C", "es"}, ""},
        {{"en_US.UTF-8", "de"}, "de"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::ChooseTranslation(c.wanted, available), c.chosen) << ::testing::PrintToString(c.wanted);
}
