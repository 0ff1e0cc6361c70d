#pragma once

// Include in exactly one source file of a test binary whose tests create or
// delete files under HOME, XDG_CONFIG_HOME or TMPDIR. CTest gives every test
// binary folders of its own under the build tree; run by hand, the binary
// would work on the user's real folders, so it refuses to start instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport
{
class IsolatedEnvironmentCheck : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string root = KESTRUNE_BINARY_DIR;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"})
        {
            const char* value = std::getenv(name);
            if (!value || std::string(value).rfind(root + "/", 0) != 0)
            {
                std::fprintf(stderr, "%s is not a folder of this test under %s; run this test through ctest.\n", name,
                             root.c_str());
                std::exit(1);
            }
        }
    }
};

inline ::testing::Environment* const g_isolatedEnvironment =
    ::testing::AddGlobalTestEnvironment(new IsolatedEnvironmentCheck);
}
