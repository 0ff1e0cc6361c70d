#pragma once

// Real files on disk for the list tests, in a fresh folder under the test's
// own temporary folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace wxtest
{
class TestFolder
{
public:
    TestFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "kestrune-tests" /
                 (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
    }

    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Makes a file of the given size (relative names may hold folders).
    std::string File(const std::string& name, std::uintmax_t size = 0) const
    {
        const std::filesystem::path path = m_root / name;
        std::filesystem::create_directories(path.parent_path());
        {
            std::ofstream out(path, std::ios::binary);
        }
        std::filesystem::resize_file(path, size);
        return path.string();
    }

    // A path in the folder that does not exist.
    std::string Missing(const std::string& name) const { return (m_root / name).string(); }

    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};
}
