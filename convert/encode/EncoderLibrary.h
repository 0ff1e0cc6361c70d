#pragma once

// The encoder library liblame_enc.so as the encoder uses it: loaded with
// dlopen from the program's own library folder (or a path given), its entry
// points bound and checked against the one list of those it needs, and the
// BE_CONFIG record every stream of ours is opened with.

#include "platform/failure/Failure.h"
#include "platform/lame_enc/lame_enc.h"

#include <cstdint>
#include <filesystem>
#include <optional>

// No chunk larger than this is believed: a library asking for more is broken.
inline constexpr std::uint32_t kMaxChunkSamples = 1u << 22;

struct EncoderEntryPoints
{
    decltype(&::beInitStream) beInitStream = nullptr;
    decltype(&::beEncodeChunk) beEncodeChunk = nullptr;
    decltype(&::beDeinitStream) beDeinitStream = nullptr;
    decltype(&::beCloseStream) beCloseStream = nullptr;
    decltype(&::beVersion) beVersion = nullptr;
    decltype(&::beWriteVBRHeader) beWriteVBRHeader = nullptr;
    decltype(&::beWriteInfoTag) beWriteInfoTag = nullptr;                 // optional
    decltype(&::beWriteStitchedInfoTag) beWriteStitchedInfoTag = nullptr; // optional
};

// A library opened with dlopen, closed exactly once.
class CEncoderLibrary
{
public:
    // Opens the library at path; empty: liblame_enc.so in the program's own
    // library folder. A relative path is taken from the current folder, never
    // searched for. Never fails: Bind says whether it is there.
    explicit CEncoderLibrary(const std::filesystem::path& path);
    ~CEncoderLibrary() { Release(); }
    CEncoderLibrary(const CEncoderLibrary&) = delete;
    CEncoderLibrary& operator=(const CEncoderLibrary&) = delete;

    // Binds the entry points. Nothing when every one the encoder needs is
    // there; EncoderLibraryNotFound when the library did not load,
    // EncoderLibraryIncomplete when it lacks one.
    std::optional<failure::Reason> Bind();
    // What Bind found; all null before it and after Release.
    const EncoderEntryPoints& Entries() const { return m_entries; }
    // Forgets the entry points and closes the library.
    void Release();

private:
    void* m_handle = nullptr;
    EncoderEntryPoints m_entries;
};

// The record every stream of the encoder is opened with: constant bitrate,
// MPEG-1 (the lower rates carried at two or four times their rate), high
// quality, no bit reservoir and a frame reserved for the Info tag. Two
// channels are joint stereo, anything else mono.
BE_CONFIG MakeEncoderConfig(std::uint32_t sampleRate, std::int32_t channels, std::uint32_t bitrateKbps);

// The check a batch makes before it decodes anything: the library at path
// (empty: the program's own) loads, has every entry point the encoder needs
// and takes a stereo stream at bitrateKbps at each common sample rate.
// Nothing when it does; otherwise EncoderLibraryNotFound,
// EncoderLibraryIncomplete or BitrateNotSupported. Writes nothing; any
// thread.
std::optional<failure::Reason> CheckEncoderLibrary(const std::filesystem::path& path, std::uint32_t bitrateKbps);
