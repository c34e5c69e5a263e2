/*
 * Posts messages through PostChargePointLog, then reads the sandboxed log file back and matches
 * each line against logLinePattern(), whose three groups are the module tag, the level and the
 * message. The posts fall into two groups, one for module tags and one for message lengths, and
 * the checks rely on the file keeping their order.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointlog.h"
#include "log_test_util.h"
#include "sandbox.h"

namespace {

constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";

// One case only: the module log is built once per process.
TEST_F(SandboxTest, ModuleLogBuiltOnFirstUse) {
    // Has to run before any post, since the first post creates the directory.
    EXPECT_FALSE(root.exists("/mnt/config/qv/log")) << "nothing before the first line";

    struct Case {
        int module;
        // 6 and -1 lie just outside the known modules, one at each end.
        const char* tag;
    } cases[] = {{0, "MAIN"},    {1, "SYSTEM"},          {2, "DEVICE"},
                 {3, "SERVICE"}, {4, "FIRMWAREUPGRADE"}, {5, "WEBSOCKET"},
                 {6, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases)
        PostChargePointLog(6, c.module, "module %d", c.module);
    ASSERT_TRUE(root.exists(kModuleLog));
    EXPECT_EQ(GetChargePointLogObj()->getFileName(), "/mnt/config/qv/log//corvexd.log");

    // Tests the cut only while CHARGEPOINTLOG_MAX_MESSAGE is below 9000.
    const std::string full(9000, 'a');
    PostChargePointLog(3, LOG_MODULE_MAIN, "%s", full.c_str());
    // A cut that would split the euro sign drops it whole.
    const std::string nearly(CHARGEPOINTLOG_MAX_MESSAGE - 2, 'b');
    // The three-byte sign makes the message one byte too long, so a plain cut would keep two of
    // its bytes.
    PostChargePointLog(3, LOG_MODULE_MAIN, "%s\xe2\x82\xac", nearly.c_str());
    PostChargePointLog(3, LOG_MODULE_MAIN, "%s", "");

    const auto lines = splitLines(root.readFile(kModuleLog));
    // Eight tags plus three lengths make 11 lines; stopping here on a mismatch protects the
    // indexing below.
    ASSERT_EQ(lines.size(), std::size(cases) + 3);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].module);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, logLinePattern())) << lines[i];
        EXPECT_EQ(m[1], cases[i].tag);
        EXPECT_EQ(m[2], "info");
        EXPECT_EQ(m[3], "module " + std::to_string(cases[i].module));
    }
    std::smatch m;
    const size_t n = std::size(cases);
    ASSERT_TRUE(std::regex_match(lines[n], m, logLinePattern()));
    EXPECT_EQ(m[3], full.substr(0, CHARGEPOINTLOG_MAX_MESSAGE));
    ASSERT_TRUE(std::regex_match(lines[n + 1], m, logLinePattern()));
    EXPECT_EQ(m[3], nearly);
    ASSERT_TRUE(std::regex_match(lines[n + 2], m, logLinePattern()));
    EXPECT_EQ(m[3], "");
}

}  // namespace
