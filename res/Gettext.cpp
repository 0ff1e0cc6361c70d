#include "res/Gettext.h"

#include <libintl.h>

#include "platform/shell/ProgramPaths.h"

namespace res
{
void BindTextDomain()
{
    const std::filesystem::path localeDir = shell::ProgramLocaleDir();
    if (!localeDir.empty())
        bindtextdomain(kTextDomain, localeDir.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* Tr(const char* text)
{
    return dgettext(kTextDomain, text);
}
}
