#pragma once

// Loads one of the fake encoder libraries for a test: the test holds the
// library open, so that the encoder that opens the same file shares the
// fake's one instance, and reads what the fake recorded.

#include "support/FakeLameEnc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// One of the fake libraries, held open by the test so that it shares the
// fake's records with the encoder that opens the same file.
class Fake
{
public:
    explicit Fake(const std::string& variant, const FakeBehaviour& behaviour = {})
        : path(std::filesystem::path(FAKE_LAME_DIR) / ("libfake_lame_" + variant + ".so"))
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        reinterpret_cast<FakeResetFn>(dlsym(handle, "fake_Reset"))(&behaviour);
    }
    ~Fake()
    {
        if (handle)
            dlclose(handle);
    }
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(reinterpret_cast<FakeLogFn>(dlsym(handle, "fake_Log"))());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    const unsigned char* Config() const { return reinterpret_cast<FakeConfigFn>(dlsym(handle, "fake_Config"))(); }

    std::filesystem::path path;
    void* handle = nullptr;
};
