// Test main: every test process runs in an IPC namespace of its own, entered before
// any thread exists.
#include <cstdio>

#include <gtest/gtest.h>

#include "ipc_namespace.h"

int main(int argc, char** argv) {
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "test main: %s\n", error.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
