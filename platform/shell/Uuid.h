#pragma once

#include <optional>
#include <string>

namespace shell
{
// A new random UUID in its 36-character lower-case form
// (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx). Any thread may call it.
std::optional<std::string> NewUuidString();
}
