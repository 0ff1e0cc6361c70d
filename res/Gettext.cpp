/*
 * Looks texts up in the program's own gettext domain by name, without relying on a default domain
 * set elsewhere.
 */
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

std::string Formatted(const char* format, std::string_view value)
{
    std::string text = Tr(format);
    // Just the first %s is replaced; a translation without one comes back unchanged.
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}
}
