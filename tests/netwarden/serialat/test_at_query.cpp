// at_query and at_sync over a pseudo-terminal whose master side plays the modem: the
// answer line after the echo, replies arriving byte by byte, silence, replies longer than
// the reply buffer, and waking an interpreter that waits in text entry.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modem_peer.h"
#include "pty_peer.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "serial_at.h"
#include "wait_until.h"

namespace {

const char kCsq[] = "AT+CSQ\r\n";
// The echo, CR, CR LF, the line, CR LF, CR LF, OK, CR LF.
const std::string kCsqReply = std::string(kCsq) + "\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n";

class AtQueryTest : public SandboxTest {
protected:
    int openSlave(int flags) {
        return ::open(pty.slaveName().c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    PtyPeer pty;
};

TEST_F(AtQueryTest, AnswerIsTheLineAfterTheEcho) {
    struct Case {
        const char* name;
        std::string waiting;  // the modem's reply, already queued
        size_t outSize;
        std::string answer;
    };
    const std::string csq = kCsq;
    const Case cases[] = {
        {"Csq", kCsqReply, 64, "+CSQ: 20,99"},
        {"EchoEndingInCarriageReturn", "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 64, "+CSQ: 20,99"},
        {"Error", csq + "\r\nERROR\r\n", 64, "ERROR"},
        {"CmeError", csq + "\r\n+CME ERROR: 10\r\n", 64, "+CME ERROR: 10"},
        {"OkOnly", csq + "\r\nOK\r\n", 64, "OK"},
        {"LineWithoutCarriageReturn", csq + "\r\n+CSQ: 20,99\n", 64, ""},
        {"EchoOnly", csq, 64, ""},
        {"LineEndsOnly", csq + "\r\n\r\n", 64, ""},
        {"ShorterThanTheCommand", "AT\r\n", 64, ""},
        {"Silence", "", 64, ""},
        {"CutToTheField", kCsqReply, 8, "+CSQ: 2"},
        {"FieldOfOne", kCsqReply, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openSlave(O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(pty.write(c.waiting));
        std::string out(c.outSize + 16, '#');  // guard bytes past the given size
        EXPECT_EQ(at_query_polls(fd, kCsq, out.data(), c.outSize, 3),
                  static_cast<int>(c.waiting.size()));
        EXPECT_EQ(std::string(out.c_str()), c.answer);
        EXPECT_EQ(out.substr(c.outSize), std::string(16, '#'));
        EXPECT_EQ(pty.read(64, 200), kCsq);
        ::tcflush(fd, TCIFLUSH);
        ::close(fd);
    }
}

TEST_F(AtQueryTest, AReplyComingOneByteAtATime) {
    // Unscaled polls: the reply takes longer than a few of them.
    ScopedEnv unscaled("QV_TIME_SCALE", nullptr);
    const int fd = openSlave(O_RDWR);
    ASSERT_GE(fd, 0);
    ModemPeer modem(pty, answerLines([](const std::string& line) {
                        return line == "AT+CSQ" ? kCsqReply : std::string();
                    }),
                    30);
    char out[32] = "stale";
    EXPECT_GT(at_query(fd, kCsq, out, sizeof out), 0);
    EXPECT_STREQ(out, "+CSQ: 20,99");
    EXPECT_EQ(modem.received(), kCsq);
    ::close(fd);
}

TEST_F(AtQueryTest, ASilentModemGivesAnEmptyAnswer) {
    const int fd = openSlave(O_RDWR);
    ASSERT_GE(fd, 0);
    char out[32] = "stale";
    EXPECT_EQ(at_query(fd, kCsq, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pty.read(64, 200), kCsq);
    ::close(fd);
}

TEST_F(AtQueryTest, RepliesLongerThanTheReplyBufferStayBounded) {
    struct Case {
        const char* name;
        std::string waiting;
        size_t outSize;
        int result;
        std::string answer;
    };
    const std::string csq = kCsq;
    const std::string sevens(900, '7');
    const Case cases[] = {
        // 998 bytes fill the buffer before the line ends: no answer.
        {"LineLongerThanTheBuffer", csq + "\r\n+X: " + std::string(2000, '7') + "\r\nOK\r\n", 64,
         998, ""},
        {"LongLineCutToTheField", csq + "\r\n" + sevens + "\r\nOK\r\n", 64, 916,
         sevens.substr(0, 63)},
        {"LongLineInAWideField", csq + "\r\n" + sevens + "\r\nOK\r\n", 2048, 916, sevens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openSlave(O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(pty.write(c.waiting));
        std::string out(c.outSize + 16, '#');
        EXPECT_EQ(at_query(fd, kCsq, out.data(), c.outSize), c.result);
        EXPECT_EQ(std::string(out.c_str()), c.answer);
        EXPECT_EQ(out.substr(c.outSize), std::string(16, '#'));
        ::tcflush(fd, TCIFLUSH);
        ::close(fd);
        pty.read(64, 100);
    }
}

TEST_F(AtQueryTest, ACommandThatCannotBeWrittenGivesNoAnswer) {
    const int readOnly = openSlave(O_RDONLY);
    ASSERT_GE(readOnly, 0);
    ASSERT_TRUE(pty.write(kCsqReply));
    char out[32] = "stale";
    EXPECT_EQ(at_query_polls(readOnly, kCsq, out, sizeof out, 3), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(at_sync(readOnly), 0);
    ::close(readOnly);
}

// Answers "AT" with OK, other lines with ERROR, empty lines not at all.
std::string okToAt(const std::string& line) {
    if (line.empty())
        return "";
    return line + "\r\r\n" + (line == "AT" ? "OK" : "ERROR") + "\r\n";
}

// A modem waiting for a message's text: silent until the given byte ends the entry.
ModemPeer::OnByte textEntryEndedBy(char end) {
    return [end, entering = true, lines = answerLines(okToAt)](char byte) mutable {
        if (!entering)
            return lines(byte);
        entering = byte != end;
        return std::string();
    };
}

TEST_F(AtQueryTest, SyncWakesTheInterpreter) {
    ScopedEnv slower("QV_TIME_SCALE", "5");
    struct Case {
        const char* name;
        ModemPeer::OnByte modem;
        std::string stale;  // input waiting before the sync
        int result;
    };
    const Case cases[] = {
        {"Answering", answerLines(okToAt), "", 1},
        {"TextEntryEndedByEscape", textEntryEndedBy('\x1b'), "", 1},
        {"TextEntryEndedBySubstitute", textEntryEndedBy('\x1a'), "", 1},
        {"Silent", answerLines([](const std::string&) { return std::string(); }), "", 0},
        // More than the replies the sync throws away could take in: it is dropped first.
        {"SilentBehindStaleInput", answerLines([](const std::string&) { return std::string(); }),
         std::string(600, 'R'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openSlave(O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(pty.write(c.stale));
        ModemPeer modem(pty, c.modem);
        EXPECT_EQ(at_sync(fd), c.result);
        const std::string sent = std::string("\rAT") + "\r\nAT\x1b\x1a\r\n" + "AT\r\n";
        EXPECT_TRUE(waitUntil([&] { return modem.received().size() >= sent.size(); }, 5000));
        EXPECT_EQ(modem.received(), sent);
        ::close(fd);
    }
}

}  // namespace
