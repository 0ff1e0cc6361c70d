/*
 * Draws a random UUID with libuuid and formats it; a null one gives nullopt.
 */
#include "platform/shell/Uuid.h"

#include <uuid/uuid.h>

namespace shell
{
std::optional<std::string> NewUuidString()
{
    uuid_t id;
    uuid_generate_random(id);
    if (uuid_is_null(id))
        return std::nullopt;
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return std::string(text);
}
}
