#pragma once

// Turns a BE_CONFIG record into a libmp3lame encoder set up as the record
// asks, or into the error code that says what the record asks wrongly.

#include "platform/lame_enc/lame_enc.h"

#include <lame/lame.h>

#include <cstdint>
#include <memory>

namespace lame_enc
{
struct LameDeleter
{
    void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

// An encoder set up from a record, with what the stream tells its caller.
struct EncoderSetup
{
    LamePtr gf;
    int channels = 2;
    uint32_t chunkSamples = 0; // all channels together
    uint32_t bufferSize = 0;
};

// Builds and checks the encoder for a record. Returns BE_ERR_SUCCESSFUL and
// fills s, or the error that describes what the record asks wrongly.
BE_ERR configure(const BE_CONFIG& c, EncoderSetup& s);
}
