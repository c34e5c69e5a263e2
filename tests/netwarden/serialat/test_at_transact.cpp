// at_transact over a pseudo-terminal whose master holds the modem's reply before the
// command goes out: the command's bytes, the 99-byte reads, the stop conditions, the
// final read, the bound of the reply buffer, and a command that cannot be written.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "pty_peer.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "serial_at.h"

namespace {

class AtTransactTest : public SandboxTest {
protected:
    int openSlave(int flags) {
        return ::open(pty.slaveName().c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    PtyPeer pty;
};

TEST_F(AtTransactTest, ReadsInPiecesUntilTheStopTextThenOnceMore) {
    const std::string as(297, 'a');
    struct Case {
        const char* name;
        std::string waiting;  // the modem's reply, already queued
        size_t size;
        int polls;
        const char* expect;
        std::string reply;  // what the reply buffer holds afterwards
    };
    const Case cases[] = {
        {"WholeAnswer", "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 999, 50, "",
         "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
        // 99 bytes per read: each poll without the stop text, then the final read.
        {"OnePollThenTheFinalRead", as + "OK\r", 999, 1, "", as.substr(0, 198)},
        {"NoPollsCountAsOne", as + "OK\r", 999, 0, "", as.substr(0, 198)},
        {"TwoPolls", as + "OK\r", 999, 2, "", as},
        {"ThreePollsAndTheStopInTheFinalRead", as + "OK\r", 999, 3, "", as + "OK\r"},
        {"ExpectedTextStopsTheFirstPoll", as + "OK\r", 999, 50, "aaa", as.substr(0, 198)},
        {"ErrorStops", "ERROR" + as, 999, 50, "", "ERROR" + as.substr(0, 193)},
        {"OkWithoutCarriageReturnGoesOn", "OK\n" + as, 999, 2, "", ("OK\n" + as).substr(0, 297)},
        {"OkStopsBesideAnExpectedText", "OK\r\n" + as + "+CREG", 999, 3, "+CREG",
         ("OK\r\n" + as).substr(0, 198)},
        // The buffer bounds every read and keeps its terminator.
        {"SmallBuffer", as + "OK\r", 150, 50, "", as.substr(0, 149)},
        {"BufferOfOne", "OK\r\n", 1, 3, "", ""},
        {"ReadStartingWithNulIsDropped", std::string(1, '\0') + std::string(98, 'b') + "OK\r", 999,
         50, "", "OK\r"},
        {"Silence", "", 999, 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openSlave(O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(pty.write(c.waiting));
        std::string buffer(c.size + 16, '#');  // guard bytes past the given size
        const int got = at_transact(fd, "AT+CSQ\r\n", buffer.data(), c.size, c.polls, c.expect);
        EXPECT_EQ(got, static_cast<int>(c.reply.size()));
        EXPECT_EQ(std::string(buffer.data(), c.reply.size()), c.reply);
        EXPECT_EQ(buffer[c.reply.size()], '\0');
        EXPECT_EQ(buffer.substr(c.size), std::string(16, '#'));
        EXPECT_EQ(pty.read(64, 200), "AT+CSQ\r\n");
        ::tcflush(fd, TCIFLUSH);
        ::close(fd);
    }
}

// A modem that answers a while after the command, as a busy one does (or the peer of a
// loaded machine): the answer is read, the time scale notwithstanding. A single poll waits
// a whole poll; a query's many polls wait longer in all than the scale leaves them.
TEST_F(AtTransactTest, ALateAnswerIsReadThoughTheWaitsAreScaled) {
    const struct {
        const char* name;
        int polls;
        int answerAfterMs;  // the modem's own time
    } cases[] = {{"SinglePoll", 1, 20}, {"QueryPolls", 50, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openSlave(O_RDWR);
        ASSERT_GE(fd, 0);
        std::thread modem([&] {
            if (pty.readExactly(6, 5000) == "ATI1\r\n") {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.answerAfterMs));
                pty.write("ATI1\r\r\nQuectel EG91\r\n\r\nOK\r\n");
            }
        });
        char reply[256] = {};
        const int got = at_transact(fd, "ATI1\r\n", reply, sizeof reply, c.polls, "");
        modem.join();
        EXPECT_GT(got, 0);
        EXPECT_STREQ(reply, "ATI1\r\r\nQuectel EG91\r\n\r\nOK\r\n");
        ::tcflush(fd, TCIFLUSH);
        ::close(fd);
    }
}

TEST_F(AtTransactTest, ACommandThatCannotBeWrittenFails) {
    const int readOnly = openSlave(O_RDONLY);
    ASSERT_GE(readOnly, 0);
    char reply[32] = "stale";
    for (const int fd : {readOnly, -1}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(at_transact(fd, "AT\r\n", reply, sizeof reply, 5, ""), -1);
        EXPECT_STREQ(reply, "");
    }
    ::close(readOnly);
    EXPECT_EQ(pty.read(16, 100), "");
}

// A silent modem and the calling thread's stop flag: an exchange in progress ends once the
// flag is set (a query of a thousand polls would hold the thread for minutes), a query
// made after it writes nothing, and so does a sync.
TEST_F(AtTransactTest, TheBoundStopFlagEndsExchanges) {
    ScopedEnv unscaled{"QV_TIME_SCALE", nullptr};
    const int fd = openSlave(O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    auto exchange = std::async(std::launch::async, [&] {
        at_bind_stop(&stop);
        char reply[999];
        const int got = at_transact(fd, "AT+CGATT=1\r\n", reply, sizeof reply, 1000, "");
        char answer[64] = "stale";
        const int queried = at_query(fd, "AT+CSQ\r\n", answer, sizeof answer);
        const int synced = at_sync(fd);
        at_bind_stop(nullptr);
        return std::make_tuple(got, queried, std::string(answer), synced);
    });
    ASSERT_EQ(pty.readExactly(12, 10000), "AT+CGATT=1\r\n");
    stop = true;
    // A generous wait: the unstoppable exchange takes 100 s.
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [got, queried, answer, synced] = exchange.get();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(queried, -1);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(synced, 0);
    EXPECT_EQ(pty.read(64, 200), "") << "nothing is written after the stop";
    ::close(fd);
}

}  // namespace
