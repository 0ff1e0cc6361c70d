#pragma once

#include <mutex>

namespace graph::detail
{
// Guards the links between pins and the names of filters in every graph. It
// is taken only for the moment a link or a name is read or changed, and
// nothing is called while it is held.
std::mutex& StructureLock();
}
