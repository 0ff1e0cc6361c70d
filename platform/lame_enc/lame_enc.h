/*
 * The encoder library's C interface: liblame_enc.so, built on libmp3lame.
 *
 * A stream is opened with a BE_CONFIG record, fed interleaved 16-bit PCM one
 * chunk at a time, flushed, and closed. Each stream is independent of every
 * other, so several may be open at once, one per thread. One stream must not
 * be used from two threads at the same time.
 *
 * Every entry point but beVersion returns a BE_ERR code; BE_ERR_SUCCESSFUL (0)
 * is success.
 * Bad arguments (null pointers, a handle that is not open, a record of the
 * wrong kind or size, a sample rate or bitrate MP3 cannot carry) give an
 * error code, never a crash.
 */
#ifndef KESTRUNE_LAME_ENC_H
#define KESTRUNE_LAME_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAME_ENC_API __attribute__((visibility("default")))

typedef uint32_t BE_ERR;
typedef uint32_t HBE_STREAM;

#define BE_ERR_SUCCESSFUL                0x00000000u
#define BE_ERR_INVALID_FORMAT            0x00000001u
#define BE_ERR_INVALID_FORMAT_PARAMETERS 0x00000002u
#define BE_ERR_NO_MORE_HANDLES           0x00000003u
#define BE_ERR_INVALID_HANDLE            0x00000004u
#define BE_ERR_BUFFER_TOO_SMALL          0x00000005u

/* dwConfig: the only kind of record this library takes. */
#define BE_CONFIG_LAME 256

/* nMode */
#define BE_MP3_MODE_STEREO      0
#define BE_MP3_MODE_JSTEREO     1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO        3

/* dwMpegVersion */
#define MPEG2 0
#define MPEG1 1

/* nPreset: the presets that stand for a quality setting of the encoder. */
#define LQP_NOPRESET         (-1)
#define LQP_NORMAL_QUALITY   0
#define LQP_LOW_QUALITY      1
#define LQP_HIGH_QUALITY     2
#define LQP_VERYHIGH_QUALITY 5

/* nVbrMethod, when bEnableVBR is set. */
#define VBR_METHOD_NONE    (-1)
#define VBR_METHOD_DEFAULT 0
#define VBR_METHOD_OLD     1
#define VBR_METHOD_NEW     2
#define VBR_METHOD_MTRH    3
#define VBR_METHOD_ABR     4

#define CURRENT_STRUCT_VERSION 1
#define CURRENT_STRUCT_SIZE    331

/*
 * The configuration record: byte-packed, little-endian, 331 bytes. Set it to
 * zero, then fill in what you need. dwStructSize must be 331 and dwConfig
 * BE_CONFIG_LAME.
 */
#pragma pack(push, 1)
typedef struct
{
    uint32_t dwConfig;        /* BE_CONFIG_LAME */
    uint32_t dwStructVersion; /* 1 */
    uint32_t dwStructSize;    /* 331 */
    uint32_t dwSampleRate;    /* of the PCM handed in */
    uint32_t dwReSampleRate;  /* of the MP3 written; 0: the library chooses */
    int32_t nMode;            /* BE_MP3_MODE_*; MONO takes one channel in, the others two */
    uint32_t dwBitrate;       /* kbit/s: the constant rate, or the lowest with VBR */
    uint32_t dwMaxBitrate;    /* kbit/s: the highest with VBR; 0: no limit */
    int32_t nPreset;          /* LQP_* */
    uint32_t dwMpegVersion;   /* MPEG1 or MPEG2 */
    uint32_t dwPsyModel;      /* kept for layout; the encoder has one model */
    uint32_t dwEmphasis;      /* 0 none, 1 50/15 us, 3 CCITT J.17 */
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader; /* reserve the first frame for the Info tag */
    int32_t bEnableVBR;
    int32_t nVBRQuality;   /* 0 (best) to 9 */
    uint32_t dwVbrAbr_bps; /* bit/s, with VBR_METHOD_ABR */
    int32_t nVbrMethod;    /* VBR_METHOD_* */
    int32_t bNoRes;        /* no bit reservoir */
    int32_t bStrictIso;
    uint16_t nQuality; /* low byte 0..9 overrides the preset when the high byte is its complement */
    uint8_t btReserved[237];
} BE_CONFIG, *PBE_CONFIG;

typedef struct
{
    uint8_t byDLLMajorVersion;
    uint8_t byDLLMinorVersion;
    uint8_t byMajorVersion; /* of the MP3 engine */
    uint8_t byMinorVersion;
    uint8_t byDay; /* release date of this library */
    uint8_t byMonth;
    uint16_t wYear;
    char zHomepage[129];
    uint8_t byAlphaLevel;
    uint8_t byBetaLevel;
    uint8_t byMMXEnabled;
    uint8_t btReserved[125];
} BE_VERSION, *PBE_VERSION;
#pragma pack(pop)

/*
 * Opens a stream. On success *dwSamples is the number of 16-bit samples (all
 * channels together, interleaved) the stream takes per chunk, *dwBufferSize
 * the size of an output buffer that holds the MP3 data of any chunk and of the
 * flush, and *phbeStream the stream's handle.
 */
LAME_ENC_API BE_ERR beInitStream(const BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize,
                                 HBE_STREAM* phbeStream);

/*
 * Encodes nSamples interleaved samples (at most one chunk, a whole number of
 * channel frames; fewer than a chunk is fine) into pOutput, which holds the
 * *dwBufferSize bytes that beInitStream gave. *pdwOutput is the number of MP3
 * bytes written, possibly 0.
 */
LAME_ENC_API BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples, uint8_t* pOutput,
                                  uint32_t* pdwOutput);

/* Flushes the stream's last frames into pOutput (a buffer as for beEncodeChunk). */
LAME_ENC_API BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput);

/* Frees the stream. Its handle is no longer open afterwards. */
LAME_ENC_API BE_ERR beCloseStream(HBE_STREAM hbeStream);

LAME_ENC_API void beVersion(BE_VERSION* pbeVersion);

/*
 * Writes the stream's Info tag (length, encoder delay and padding) into the
 * first frame of the finished MP3 file at lpszFileName (UTF-8), which the
 * stream reserved there. Call it after beDeinitStream, once every byte the
 * stream gave is in the file, and before beCloseStream. The file is left
 * untouched unless it starts with the frame the stream reserved.
 */
LAME_ENC_API BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName);

/* The same for the stream that was flushed and closed last in this process. */
LAME_ENC_API BE_ERR beWriteVBRHeader(const char* lpszFileName);

/*
 * Writes the Info tag of a file whose frames were made by several streams of
 * one configuration, each encoding its own stretch of the same PCM, as if one
 * stream had encoded all of it: the frame and byte counts, seek table, music
 * length and music CRC describe the whole file, and the encoder delay and end
 * padding are those of hbeStream, the stream that made the file's last frames.
 * The tag is byte for byte the one beWriteInfoTag writes for a single stream
 * that encoded the same PCM into the same frames.
 *
 * The file at lpszFileName (UTF-8; a link is not followed) must hold, after
 * an ID3v2 tag if one leads it, the frame that a stream of this configuration
 * reserves for the tag, and then nothing but whole MPEG audio frames to its
 * end. Call it after beDeinitStream of hbeStream, once every frame is in the
 * file, and before beCloseStream. Streams with CRC protection (bCRC) are not
 * supported. On any error the file is left untouched:
 * BE_ERR_INVALID_HANDLE for a handle that is not open, BE_ERR_INVALID_FORMAT
 * for a stream that was not flushed or reserves no tag frame, or a file that
 * is not laid out as above, BE_ERR_INVALID_FORMAT_PARAMETERS when the file
 * cannot be read or written.
 */
LAME_ENC_API BE_ERR beWriteStitchedInfoTag(HBE_STREAM hbeStream, const char* lpszFileName);

#ifdef __cplusplus
}
#endif

#endif
