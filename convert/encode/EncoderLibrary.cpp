// Loading and checking the encoder library, and the record its streams are
// opened with.

#include "convert/encode/EncoderLibrary.h"

#include "platform/failure/Failure.h"
#include "platform/shell/ProgramPaths.h"

#include <dlfcn.h>

#include <system_error>
#include <type_traits>

namespace
{
std::filesystem::path DefaultLibraryPath()
{
    auto dir = shell::ProgramLibraryDir();
    return dir.empty() ? dir : dir / "liblame_enc.so";
}
}

CEncoderLibrary::CEncoderLibrary(const std::filesystem::path& path)
{
    const std::filesystem::path file = path.empty() ? DefaultLibraryPath() : path;
    // Only ever a path with a folder in it: a bare name would make dlopen
    // search the system's folders, where anyone could have put a library.
    if (file.empty())
        return;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    if (ec)
        return;
    // Once loaded, the library stays loaded until the program ends: files
    // that encode side by side each open and close it, and unloading it
    // between two of them would only load it again (its state made anew
    // while another thread may just have let go of the old).
    m_handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

std::optional<failure::Reason> CEncoderLibrary::Bind()
{
    // The one list of the entry points: those the encoder cannot do without,
    // and the Info tag writers it uses when they are there.
    bool complete = true;
    auto bind = [this, &complete](auto& entry, const char* name, bool required) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_handle ? dlsym(m_handle, name) : nullptr);
        complete = complete && (entry || !required);
    };
    bind(m_entries.beInitStream, "beInitStream", true);
    bind(m_entries.beEncodeChunk, "beEncodeChunk", true);
    bind(m_entries.beDeinitStream, "beDeinitStream", true);
    bind(m_entries.beCloseStream, "beCloseStream", true);
    bind(m_entries.beVersion, "beVersion", true);
    bind(m_entries.beWriteVBRHeader, "beWriteVBRHeader", true);
    bind(m_entries.beWriteInfoTag, "beWriteInfoTag", false);
    bind(m_entries.beWriteStitchedInfoTag, "beWriteStitchedInfoTag", false);
    if (complete)
        return std::nullopt;
    return m_handle ? failure::Reason::EncoderLibraryIncomplete : failure::Reason::EncoderLibraryNotFound;
}

void CEncoderLibrary::Release()
{
    m_entries = {};
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

BE_CONFIG MakeEncoderConfig(std::uint32_t sampleRate, std::int32_t channels, std::uint32_t bitrateKbps)
{
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = 1;
    config.dwStructSize = sizeof(BE_CONFIG);
    config.dwSampleRate = sampleRate;
    config.dwReSampleRate = 0;
    config.nMode = channels == 2 ? BE_MP3_MODE_JSTEREO : BE_MP3_MODE_MONO;
    config.dwBitrate = bitrateKbps;
    config.nPreset = LQP_HIGH_QUALITY;
    config.dwMpegVersion = MPEG1;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 1;
    config.bNoRes = 1;
    return config;
}

std::optional<failure::Reason> CheckEncoderLibrary(const std::filesystem::path& path, std::uint32_t bitrateKbps)
{
    CEncoderLibrary library(path);
    if (auto reason = library.Bind())
        return reason;
    const EncoderEntryPoints& lame = library.Entries();

    // The rates every decode ends in are these or are resampled onto them;
    // a bitrate that one of them refuses would fail files one by one.
    for (const std::uint32_t rate : {32000u, 44100u, 48000u})
    {
        BE_CONFIG config = MakeEncoderConfig(rate, 2, bitrateKbps);
        std::uint32_t samples = 0;
        std::uint32_t bufferSize = 0;
        HBE_STREAM stream = 0;
        if (lame.beInitStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL)
            return failure::Reason::BitrateNotSupported;
        lame.beCloseStream(stream);
    }
    return std::nullopt;
}
