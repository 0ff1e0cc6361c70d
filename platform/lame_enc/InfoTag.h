#pragma once

// Puts the Info tag into a finished MP3 file: the frame one stream made for
// it, or, for a file whose frames several streams made, that frame with the
// counts, seek table and checksums of the whole file.

#include "platform/lame_enc/lame_enc.h"

#include <lame/lame.h>

#include <cstdint>
#include <vector>

namespace lame_enc
{
// The tag frame of a flushed stream that writes one; empty when it has none.
std::vector<uint8_t> tagFrame(lame_global_flags* gf);

// Puts a tag frame over the first frame of the file, which must be a frame of
// the same length and header that the stream reserved, after an ID3v2 tag
// when one leads the file.
BE_ERR writeTagFrame(const std::vector<uint8_t>& tag, const char* path);

// Fills tag, the frame of the stream that made the file's last frames, with
// what the whole file holds, and puts it over the reserved first frame.
BE_ERR writeStitchedTag(std::vector<uint8_t> tag, const char* path);
}
