// Test main: every test process runs in an IPC namespace of its own, entered before
// any thread exists.
#include <cstdio>

#include <gtest/gtest.h>

#include "ipc_namespace.h"

// Qt and GLib as Debian ships them are not built with ThreadSanitizer, so it does not
// see their own locking (event queues, wake-up descriptors): reports from inside them
// are noise. Races in our code still show wherever both sides are ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so\n"
           "race:libQt5Network.so\n"
           "race:libQt5WebSockets.so\n"
           "race:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
    const std::string error = qv_enter_private_ipc();
    if (!error.empty()) {
        std::fprintf(stderr, "test main: %s\n", error.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
