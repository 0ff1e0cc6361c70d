// liblame_enc.so: the encoder library's C entry points on top of libmp3lame.
//
// Handles are small numbers looked up in a table, so that a handle that is
// not open (never opened, closed already, or garbage) is an error code rather
// than a wild pointer. Each stream owns its own encoder and lock; the table's
// lock is held only while a handle is looked up, added or removed.

#include "platform/lame_enc/lame_enc.h"
#include "platform/lame_enc/InfoTag.h"
#include "platform/lame_enc/LameConfig.h"

#include <lame/lame.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// One open encoder with the settings and sizes that configure() filled in. It is held by
// shared_ptr, so a call that has already looked it up keeps it, and its mutex, alive while
// beCloseStream takes it out of the table.
struct Stream : lame_enc::EncoderSetup
{
    // Taken after find() has let go of the table's lock. No entry point holds both locks at once,
    // so the two cannot deadlock.
    std::mutex lock;
    // Set by a successful flush and not cleared again: from then on the stream takes no more
    // samples and no second flush, and its tag may be written.
    bool flushed = false;
};

// The tag of the stream flushed and closed last, for beWriteVBRHeader.
struct LastTag
{
    std::vector<uint8_t> frame;
};

struct Registry
{
    std::mutex lock;
    std::map<HBE_STREAM, std::shared_ptr<Stream>> streams;
    // Where the search for a free handle starts; the number itself may be in use once the counter
    // has wrapped.
    HBE_STREAM next = 1;
    LastTag last;
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads call at once.
Registry& registry()
{
    static Registry r;
    return r;
}

// Hands out a shared owner, not a reference into the map, because the entry may be erased as soon
// as the lock is released.
std::shared_ptr<Stream> find(HBE_STREAM h)
{
    auto& r = registry();
    std::lock_guard g(r.lock);
    auto it = r.streams.find(h);
    return it == r.streams.end() ? nullptr : it->second;
}

// The tag frame of a flushed stream that writes one, for either entry point
// that puts it into the finished file.
BE_ERR finishedTagFrame(HBE_STREAM hbeStream, const char* lpszFileName, std::vector<uint8_t>& tag)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (lpszFileName == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    // Before the flush the tag would describe a stream that is not done.
    if (!s->gf || !s->flushed || !lame_get_bWriteVbrTag(s->gf.get()))
        return BE_ERR_INVALID_FORMAT;
    tag = lame_enc::tagFrame(s->gf.get());
    return BE_ERR_SUCCESSFUL;
}
} // namespace

extern "C" {

BE_ERR beInitStream(const BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize, HBE_STREAM* phbeStream)
{
    if (pbeConfig == nullptr || dwSamples == nullptr || dwBufferSize == nullptr || phbeStream == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    auto stream = std::make_shared<Stream>();
    BE_CONFIG config;
    std::memcpy(&config, pbeConfig, sizeof config);
    // The encoder is set up before the table is locked, so other streams need not wait for it, and
    // a refused configuration uses up no handle.
    if (BE_ERR err = lame_enc::configure(config, *stream); err != BE_ERR_SUCCESSFUL)
        return err;

    auto& r = registry();
    std::lock_guard g(r.lock);
    HBE_STREAM h = r.next;
    // Skips 0 and handles still open. With next at 4294967295 and that handle free, it is given
    // out and next wraps to 0; the following call passes over 0 and tries 1. Coming back to the
    // start means that no number is free.
    while (h == 0 || r.streams.count(h) != 0)
    {
        ++h;
        if (h == r.next)
            return BE_ERR_NO_MORE_HANDLES;
    }
    r.next = h + 1;
    r.streams.emplace(h, stream);
    *dwSamples = stream->chunkSamples;
    *dwBufferSize = stream->bufferSize;
    *phbeStream = h;
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples, uint8_t* pOutput,
                     uint32_t* pdwOutput)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr || (pSamples == nullptr && nSamples != 0))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    // The encoder is null here when beCloseStream ran between find() and the lock.
    if (!s->gf || s->flushed)
        return BE_ERR_INVALID_HANDLE;
    // nSamples counts both channels of a stereo stream: 2304 samples are 1152 frames, while 2303
    // would split a frame and are refused.
    if (nSamples > s->chunkSamples || nSamples % static_cast<uint32_t>(s->channels) != 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int frames = static_cast<int>(nSamples) / s->channels;
    int written = 0;
    // A call with no samples skips the encoder and succeeds with 0 bytes, which is why pSamples
    // may be null then.
    if (frames > 0)
    {
        if (s->channels == 2)
            written = lame_encode_buffer_interleaved(s->gf.get(), const_cast<short*>(pSamples), frames, pOutput,
                                                     static_cast<int>(s->bufferSize));
        else
            written =
                lame_encode_buffer(s->gf.get(), pSamples, pSamples, frames, pOutput, static_cast<int>(s->bufferSize));
    }
    if (written < 0)
    {
        *pdwOutput = 0;
        // LAME returns -1 when the output buffer is too small; its other negative codes share the
        // second error.
        return written == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    *pdwOutput = static_cast<uint32_t>(written);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput)
{
    auto s = find(hbeStream);
    if (!s)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard g(s->lock);
    if (!s->gf || s->flushed)
        return BE_ERR_INVALID_HANDLE;
    int written = lame_encode_flush(s->gf.get(), pOutput, static_cast<int>(s->bufferSize));
    if (written < 0)
    {
        *pdwOutput = 0;
        return BE_ERR_BUFFER_TOO_SMALL;
    }
    s->flushed = true;
    *pdwOutput = static_cast<uint32_t>(written);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM hbeStream)
{
    // Declared outside the blocks so that the stream outlives the guard on its own mutex below.
    std::shared_ptr<Stream> s;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        auto it = r.streams.find(hbeStream);
        if (it == r.streams.end())
            return BE_ERR_INVALID_HANDLE;
        s = std::move(it->second);
        // Once the entry is gone, new lookups fail, and of two simultaneous closes just one gets
        // past the search.
        r.streams.erase(it);
    }
    std::vector<uint8_t> tag;
    {
        std::lock_guard g(s->lock);
        // The tag has to be taken now, since it is computed from the encoder that is freed next.
        if (s->flushed && lame_get_bWriteVbrTag(s->gf.get()))
            tag = lame_enc::tagFrame(s->gf.get());
        s->gf.reset();
    }
    if (!tag.empty())
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        r.last.frame = std::move(tag);
    }
    return BE_ERR_SUCCESSFUL;
}

void beVersion(BE_VERSION* pbeVersion)
{
    if (pbeVersion == nullptr)
        return;
    // Clearing the record first also supplies the terminator of zHomepage: strncpy below fills at
    // most 128 of its 129 bytes.
    std::memset(pbeVersion, 0, sizeof *pbeVersion);
    lame_version_t v{};
    get_lame_version_numerical(&v);
    pbeVersion->byDLLMajorVersion = 1;
    pbeVersion->byDLLMinorVersion = 0;
    pbeVersion->byMajorVersion = static_cast<uint8_t>(v.major);
    pbeVersion->byMinorVersion = static_cast<uint8_t>(v.minor);
    pbeVersion->byDay = 1;
    pbeVersion->byMonth = 1;
    pbeVersion->wYear = 2026;
    std::strncpy(pbeVersion->zHomepage, get_lame_url(), sizeof pbeVersion->zHomepage - 1);
    pbeVersion->byAlphaLevel = static_cast<uint8_t>(v.alpha);
    pbeVersion->byBetaLevel = static_cast<uint8_t>(v.beta);
}

BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName)
{
    std::vector<uint8_t> tag;
    if (const BE_ERR err = finishedTagFrame(hbeStream, lpszFileName, tag); err != BE_ERR_SUCCESSFUL)
        return err;
    // The tag is a copy by now, so the file is written without holding the stream's lock.
    return lame_enc::writeTagFrame(tag, lpszFileName);
}

BE_ERR beWriteStitchedInfoTag(HBE_STREAM hbeStream, const char* lpszFileName)
{
    std::vector<uint8_t> tag;
    if (const BE_ERR err = finishedTagFrame(hbeStream, lpszFileName, tag); err != BE_ERR_SUCCESSFUL)
        return err;
    return lame_enc::writeStitchedTag(std::move(tag), lpszFileName);
}

BE_ERR beWriteVBRHeader(const char* lpszFileName)
{
    if (lpszFileName == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::vector<uint8_t> tag;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        // Copied under the lock, so that a stream closing meanwhile cannot replace the bytes while
        // the file is being written.
        tag = r.last.frame;
    }
    return lame_enc::writeTagFrame(tag, lpszFileName);
}

} // extern "C"
