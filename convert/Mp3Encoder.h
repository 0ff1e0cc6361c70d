#pragma once

#include "convert/ProgressView.h"
#include "platform/lame_enc/lame_enc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Turns one block of 16-bit PCM into an MP3 file through the encoder library
// liblame_enc.so, which it loads at run time, and shows how far it has got in
// a progress view.
//
// One encoder makes one file: construct it on the output path, set the public
// m_ members, call Encode once, destroy it. Everything happens on the thread
// that calls Encode (the encode worker); only the progress view's calls may
// reach another thread, through the view itself.
class CMp3Encoder
{
public:
    // Loads the library from the program's own library folder. A library that
    // cannot be loaded makes Encode fail; the constructor never does.
    explicit CMp3Encoder(std::filesystem::path outputPath);
    // Loads the library from libraryPath instead (tests point it at fakes).
    // A relative path is taken from the current folder, never searched for.
    CMp3Encoder(std::filesystem::path outputPath, const std::filesystem::path& libraryPath);
    ~CMp3Encoder();

    CMp3Encoder(const CMp3Encoder&) = delete;
    CMp3Encoder& operator=(const CMp3Encoder&) = delete;

    // Encodes byteCount bytes of interleaved 16-bit little-endian PCM from
    // pcmData into the output file, created or truncated. Returns false when
    // the output file cannot be created or written, or the library cannot be
    // bound or its stream opened; true when the block was encoded to its end
    // or the cancel flag stopped it. A file that was started is left as far as
    // it got; nothing is deleted.
    bool Encode(const void* pcmData, std::size_t byteCount);
    // Why Encode returned false, in a few words fit for a list row ("cannot
    // write output"); empty after a successful encode.
    const std::string& LastError() const { return m_strLastError; }

    // Steps of Encode, which calls them in this order.
    bool InitEncoder();
    // Gathers n bytes and encodes every whole chunk they complete. Returns the
    // MP3 bytes written, or -1 before InitEncoder, when the library refused a
    // chunk (the chunk is dropped) or the output could not be written.
    std::int64_t EncodePcm(const std::uint8_t* data, std::size_t n);
    bool CloseEncoder();

    // The text shown in the progress view, with %d for the percentage.
    static constexpr const char* kProgressFormat = "Encode MP3 file %d%% completed, please wait ...";
    static std::string ProgressText(int percent);

    // Set by the caller after construction and before Encode.
    std::uint32_t m_dwSampleRate = 0;
    std::uint32_t m_dwBitrate = 0;
    std::int32_t m_nChannels = 0;
    IProgressView* m_pProgressDlg = nullptr; // may be null: nothing is shown
    std::atomic<bool>* m_pbCancel = nullptr;  // null: never cancelled

private:
    // A library opened with dlopen, closed exactly once.
    class CLibrary
    {
    public:
        explicit CLibrary(const std::filesystem::path& path);
        ~CLibrary() { Release(); }
        CLibrary(const CLibrary&) = delete;
        CLibrary& operator=(const CLibrary&) = delete;
        void* Symbol(const char* name) const;
        bool IsLoaded() const { return m_handle != nullptr; }
        void Release();

    private:
        void* m_handle = nullptr;
    };

    // The output file, written through a buffer of our own so that every byte
    // is known to have reached the system when Flush returns true.
    class COutputFile
    {
    public:
        COutputFile() = default;
        ~COutputFile() { Close(); }
        COutputFile(const COutputFile&) = delete;
        COutputFile& operator=(const COutputFile&) = delete;
        bool Open(const std::filesystem::path& path);
        bool IsOpen() const { return m_fd >= 0; }
        bool Write(const std::uint8_t* data, std::size_t n);
        bool Flush();
        bool Close();

    private:
        int m_fd = -1;
        std::vector<std::uint8_t> m_pending;
    };

    struct EntryPoints
    {
        decltype(&::beInitStream) beInitStream = nullptr;
        decltype(&::beEncodeChunk) beEncodeChunk = nullptr;
        decltype(&::beDeinitStream) beDeinitStream = nullptr;
        decltype(&::beCloseStream) beCloseStream = nullptr;
        decltype(&::beVersion) beVersion = nullptr;
        decltype(&::beWriteVBRHeader) beWriteVBRHeader = nullptr;
        decltype(&::beWriteInfoTag) beWriteInfoTag = nullptr; // optional
    };

    // Encodes the first nSamples samples of m_pcmBuffer and empties it.
    std::int64_t EncodeBuffered(std::uint32_t nSamples);
    bool WriteOutput(const std::uint8_t* data, std::uint32_t n);
    void Report(std::uint64_t done, std::size_t byteCount);

    COutputFile m_file;
    bool m_bNotInitialized = true;
    bool m_bWriteFailed = false;
    CLibrary m_hLameDll;
    EntryPoints m_lame;
    BE_CONFIG m_beConfig{};
    std::uint32_t m_dwSamples = 0;
    std::uint32_t m_dwMP3Buffer = 0;
    HBE_STREAM m_hbeStream = 0;
    std::vector<std::int16_t> m_pcmBuffer;
    std::size_t m_nPcmBytes = 0;
    std::vector<std::uint8_t> m_mp3Buffer;
    std::size_t m_nChunkBytes = 0;
    std::filesystem::path m_szOutputPath;
    int m_nReportedPercent = -1;
    std::string m_strLastError;

public:
    // The check a batch makes before it decodes anything: the encoder library
    // at libraryPath (empty: the program's own) loads, has every entry point
    // it needs and takes a stereo stream at bitrateKbps at each common sample
    // rate. Empty when it does; otherwise the reason in a few words
    // ("encoder library not found", "encoder library is incomplete",
    // "bitrate not supported"). Writes nothing; any thread.
    static std::string CheckLibrary(const std::filesystem::path& libraryPath, std::uint32_t bitrateKbps);
};
