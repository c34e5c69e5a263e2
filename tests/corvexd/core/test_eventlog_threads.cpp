#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointlog.h"
#include "log_test_util.h"
#include "sandbox.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesEach = 300;

// Runs kThreads writers at once; write(t, i) writes line i of thread t.
template <typename Write>
void writeFromThreads(Write write) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &write] {
            for (int i = 0; i < kLinesEach; ++i)
                write(t, i);
        });
    }
    for (auto& th : threads)
        th.join();
}

// Every line whole and well formed, every message present exactly once.
void expectEveryLineOnce(const std::string& text) {
    std::map<std::string, int> seen;
    for (const auto& line : splitLines(text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, logLinePattern())) << line;
        ++seen[m[3]];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const auto& [message, count] : seen)
        EXPECT_EQ(count, 1) << message;
}

TEST_F(SandboxTest, ModuleLogFromManyThreads) {
    writeFromThreads([](int t, int i) {
        PostChargePointLog(6, t % 6, "writer %d line %d of a message long enough to matter", t, i);
    });
    expectEveryLineOnce(root.readFile("/mnt/config/qv/log/corvexd.log"));
}

TEST_F(SandboxTest, RotatingLogFromManyThreads) {
    // About 2400 lines of 100 bytes against a 40000-byte limit: several rotations, never
    // more than the ten numbered files hold.
    ChargePointLog log("threads.log", 40000, EVENTLOG_MAX_FILES);
    writeFromThreads([&log](int t, int i) {
        log.post(6, 2, QString("writer %1 line %2 ").arg(t).arg(i) + QString(40, 'x'));
    });
    EXPECT_TRUE(root.exists("/mnt/config/qv/log/threads.log.3"));
    EXPECT_FALSE(root.exists("/mnt/config/qv/log/threads.log.9"));
    log.eventLog()->joinLogFiles("/tmp/joined.log");
    expectEveryLineOnce(root.readFile("/tmp/joined.log"));
}

}  // namespace
