#pragma once

// The failure reason declared without its list, for headers that only pass
// a reason on (Failure.h has the list, the texts and the errno mapping).

namespace failure
{
enum class Reason;
const char* Text(Reason reason);
}
