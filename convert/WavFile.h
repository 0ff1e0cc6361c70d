#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/failure/Failure.h"

// A temporary WAV file as the decode stage writes it, mapped read-only: a
// 48-byte header (channel count at offset 22, samples per second at 24), then
// 16-bit interleaved PCM to the end of the file. The sample data is read in
// place from the mapping; nothing is copied.
//
// One thread uses an object; the mapping and the file go with it.
class CWavMapping
{
public:
    static constexpr std::size_t kHeaderSize = 48;

    CWavMapping() = default;
    ~CWavMapping();
    CWavMapping(const CWavMapping&) = delete;
    CWavMapping& operator=(const CWavMapping&) = delete;

    // Maps the file. Nothing when it is mapped; the reason
    // (Reason::NoAudioDecoded, ...) when the file is missing, cannot be read,
    // holds no sample data or a header that no encoder can take.
    std::optional<failure::Reason> Open(const std::filesystem::path& path);

    std::uint16_t Channels() const { return m_nChannels; }
    std::uint32_t SampleRate() const { return m_dwSampleRate; }
    // The PCM bytes after the header; a whole number of samples.
    const std::uint8_t* PcmData() const { return m_pView ? m_pView + kHeaderSize : nullptr; }
    std::size_t PcmBytes() const { return m_nPcmBytes; }

private:
    void Close();

    int m_fd = -1;
    const std::uint8_t* m_pView = nullptr;
    std::size_t m_nViewSize = 0;
    std::size_t m_nPcmBytes = 0;
    std::uint16_t m_nChannels = 0;
    std::uint32_t m_dwSampleRate = 0;
};
