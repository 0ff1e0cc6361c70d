#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/failure/Failure.h"

// A temporary WAV file as the decode stage writes it, mapped read-only:
// 16-bit interleaved PCM after a header with a 'fmt ' chunk and a 'data'
// chunk. A RIFF file's samples run from the 'data' chunk to the end of the
// file (the 48-byte header of the decode stage puts them at byte 48); an
// RF64 file (a file past 4 GiB) holds their size in its 'ds64' chunk. The
// sample data is read in place from the mapping; nothing is copied.
//
// One thread uses an object; the mapping and the file go with it.
class CWavMapping
{
public:
    CWavMapping() = default;
    ~CWavMapping();
    CWavMapping(const CWavMapping&) = delete;
    CWavMapping& operator=(const CWavMapping&) = delete;

    // Maps the file. Nothing when it is mapped; the reason
    // (Reason::NoAudioDecoded, ...) when the file is missing, cannot be read,
    // holds no sample data, is no WAV file, has sizes that run past its end
    // or a format that no encoder can take.
    std::optional<failure::Reason> Open(const std::filesystem::path& path);

    std::uint16_t Channels() const { return m_nChannels; }
    std::uint32_t SampleRate() const { return m_dwSampleRate; }
    // The PCM bytes of the 'data' chunk; a whole number of samples.
    const std::uint8_t* PcmData() const { return m_pView ? m_pView + m_nPcmOffset : nullptr; }
    std::size_t PcmBytes() const { return m_nPcmBytes; }

private:
    void Close();
    // Finds the format and the samples in the mapped file.
    std::optional<failure::Reason> ReadChunks();

    int m_fd = -1;
    const std::uint8_t* m_pView = nullptr;
    std::size_t m_nViewSize = 0;
    std::size_t m_nPcmOffset = 0;
    std::size_t m_nPcmBytes = 0;
    std::uint16_t m_nChannels = 0;
    std::uint32_t m_dwSampleRate = 0;
};
