#pragma once

#include <string>

#include "res/Gettext.h"

// The window's texts in the user's language. The program's catalogue
// ("kestrune", from <prefix>/share/locale beside the program) and
// wxWidgets' own (its stock buttons and dialogs) are chosen by the
// environment as gettext chooses: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
// Without a catalogue for the language the texts stay English.
namespace res
{
// Sets the locale from the environment and loads the catalogues, for
// wxWidgets and for the plain gettext of the code without a window
// (res::Tr), which then agree on the language. Call once,
// on the UI thread, after the toolkit has started and before any window
// is made; the texts of windows made earlier stay as they were.
void UseUserLanguage();

// The language of the program's catalogue in use ("de", "fr", "es"), or
// "en" when the texts are the English originals. For choosing pages.
std::string UiLanguage();
}
