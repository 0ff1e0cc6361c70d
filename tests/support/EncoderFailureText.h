#pragma once

// The encoder's last failure in the words a row shows, for the tests that
// check what a user reads.

#include "convert/encode/Mp3Encoder.h"
#include "platform/failure/Failure.h"

#include <string>

// Empty after a successful encode.
inline std::string FailureText(const CMp3Encoder& encoder)
{
    const auto reason = encoder.LastFailure();
    return reason ? failure::Text(*reason) : "";
}
