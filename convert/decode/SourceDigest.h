#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

// Digests that tell a source apart from any other without holding it, for
// the record each output keeps of its making. SHA-256 both.
//
// Threads: any; calls share nothing.

// Of the path as the system resolves it (links, "..", "."), so that every
// name of one file gives one digest; of the path as given when it cannot be
// resolved.
std::array<std::uint8_t, 32> HashSourcePath(const std::filesystem::path& source);

// Of the compressed packets of the source's audio stream (the one FFmpeg
// finds best), read by demuxing, never decoding: the tags around the audio
// do not count. Nothing when the file cannot be opened as media, has no
// audio, or a read fails.
std::optional<std::array<std::uint8_t, 32>> HashAudioPackets(const std::filesystem::path& source);
