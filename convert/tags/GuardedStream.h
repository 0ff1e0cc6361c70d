#pragma once

// The source as the tag reader (TagSource.cpp) hands it to TagLib: read-only,
// at most a fixed number of bytes in all, and each ID3v2 tag's body made safe
// before TagLib parses it, so that what hostile tags can cost stays within
// fixed bounds.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

namespace tagcopy
{
class Id3Guard;

// The source, read-only, as TagLib reads it: at most kReadBudget bytes in
// all, and each ID3v2 tag's body guarded before TagLib sees it (a frame that
// would inflate or read beyond its bound is kept as raw bytes and named in
// leftOut). TagLib reads a tag's 10-byte header and then its whole body in
// one block.
class GuardedStream : public TagLib::IOStream
{
public:
    GuardedStream(const std::filesystem::path& path, std::vector<std::string>& leftOut);
    ~GuardedStream() override;

    // Whether a read was cut short because the budget was spent.
    bool Exhausted() const { return m_exhausted; }

    TagLib::FileName name() const override { return m_file.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_file.isOpen(); }
    void seek(long offset, Position position) override { m_file.seek(offset, position); }
    void clear() override { m_file.clear(); }
    long tell() const override { return m_file.tell(); }
    long length() override { return m_file.length(); }
    void truncate(long) override {}

private:
    TagLib::FileStream m_file;
    std::unique_ptr<Id3Guard> m_guard;
    unsigned long m_budget;
    bool m_exhausted = false;
    long m_bodyAt = -1;
    unsigned m_bodySize = 0;
    int m_version = 0;
    unsigned char m_tagFlags = 0;
};
}
