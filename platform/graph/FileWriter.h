#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/graph/Filter.h"

namespace graph
{
// Writes the bytes it receives into a file, each at the place in the file it
// comes with. The file is created new when the run starts (never an existing
// file opened), readable and writable by the user only, and closed when the
// stream ends or the run stops.
class FileWriter : public Filter, public IFileSinkFilter
{
public:
    FileWriter();
    ~FileWriter() override;

    std::string KindName() const override { return "File Writer"; }
    IFileSinkFilter* QueryFileSink() override { return this; }
    HRESULT SetFileName(const std::filesystem::path& file, const MediaType* type) override;
    HRESULT GetCurFile(std::filesystem::path& file) const override;

    HRESULT CheckMediaType(const Pin& input, const MediaType& type) const override;
    HRESULT Start(RunContext& ctx) override;
    HRESULT Receive(Pin& input, const MediaSample& sample) override;
    HRESULT EndOfStream(Pin& input) override;
    void Stop() override;

private:
    HRESULT Flush();
    HRESULT WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    HRESULT Close();
    HRESULT Fail(int err);

    std::filesystem::path m_file;
    // The file this writer created in an earlier run; a new run may write it
    // again, any other existing file it refuses.
    std::filesystem::path m_created;
    int m_fd = -1;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_bufferOffset = 0;
};
}
