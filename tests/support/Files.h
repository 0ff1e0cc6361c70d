#pragma once

// Files and folders for tests: the test binary's temporary folder, a fresh
// folder for each test, and reading and writing whole files.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport
{
namespace fs = std::filesystem;

// The test binary's temporary folder: $TMPDIR (CTest gives each binary its
// own), else the system's.
inline fs::path TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
}

// A folder of the running test's own, <TempDir>/test-folders/<suite>.<test>
// with an optional <name> below it, made empty when the object is made. It
// is left in place afterwards, for whoever looks into a failure. It stands
// in for its path: folder / "a.wma", or passed where a const fs::path& is
// taken.
class TestFolder
{
public:
    explicit TestFolder(const std::string& name = {})
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = TempDir() / "test-folders" /
                 (info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("no-test"));
        if (!name.empty())
            m_root /= name;
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }

    const fs::path& Root() const { return m_root; }
    operator const fs::path&() const { return m_root; }
    fs::path operator/(const fs::path& name) const { return m_root / name; }

    // Makes a file of the given size, zeros (relative names may hold
    // folders); its path.
    std::string File(const std::string& name, std::uintmax_t size = 0) const
    {
        const fs::path path = m_root / name;
        fs::create_directories(path.parent_path());
        {
            std::ofstream out(path, std::ios::binary);
        }
        fs::resize_file(path, size);
        return path.string();
    }

    // A path in the folder that does not exist.
    std::string Missing(const std::string& name) const { return (m_root / name).string(); }

private:
    fs::path m_root;
};

// The whole file; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole file as text; empty when it cannot be read.
inline std::string ReadText(const fs::path& path)
{
    const auto bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// Makes or replaces the file with the given bytes.
inline void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    WriteFile(path, bytes.data(), bytes.size());
}

// True when the test's temporary folder holds no temporary WAV file of ours.
inline bool NoTemporaryFilesLeft()
{
    for (const auto& entry : fs::directory_iterator(TempDir()))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kestrune-", 0) == 0 && entry.path().extension() == ".wav")
            return false;
    }
    return true;
}

// True when the folder holds no hidden output that is still being written
// (".<name>.kestrune-<token>-<random>").
inline bool NoHiddenOutputsIn(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".", 0) == 0 && name.find(".kestrune-") != std::string::npos)
            return false;
    }
    return true;
}
}
