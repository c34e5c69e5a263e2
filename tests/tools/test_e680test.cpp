// e680test as a process against an E680 module played on the pty at "/dev/ttyS1": the
// order of the JMY requests, the messages on standard error, the verdict and the status.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factory_tool_harness.h"
#include "sandbox.h"

namespace {

const char kPort[] = "/dev/ttyS1";
const char kScale[] = "QV_TIME_SCALE=50";

// Appends the XOR of all bytes as the checksum. The caller puts the length first, and it counts
// everything behind itself, checksum included: {2, 0x14} becomes 02 14 16.
std::string frame(const std::vector<int>& bytes) {
    std::string out;
    unsigned char sum = 0;
    for (int b : bytes) {
        out.push_back(static_cast<char>(b));
        sum ^= static_cast<unsigned char>(b);
    }
    out.push_back(static_cast<char>(sum));
    return out;
}

// The loop variable is unsigned, so that 0xC3 prints as C3; a negative char would be widened to
// FFFFFFC3.
std::string hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += out.empty() ? "" : " ";
        out += digits;
    }
    return out;
}

// What the module does; requests are logged as "code data..." in hex, without the
// length and checksum bytes.
struct E680Module {
    bool answers = true;
    bool acceptsWorkingMode = true;
    bool answersVersion = true;
    std::vector<int> card;  // ISO 14443A id bytes; empty: never a card
    // Counts down with each card request and is used up by a run, so every run needs a module of
    // its own.
    int missesBeforeCard = 0;
    std::vector<std::string> requests;

    // Takes one whole frame of at least three bytes, which handler() ensures: length, code and
    // checksum are all indexed or cut away here.
    std::string answer(const std::string& request) {
        const int code = static_cast<unsigned char>(request[1]);
        // Logged before the test for silence, so that a module that gives no answer still shows
        // what it was asked.
        requests.push_back(hex(request.substr(1, request.size() - 2)));
        // A refusal carries the code with its bits inverted: 0x11 is refused with 02 EE EC.
        const std::string refused = frame({2, code ^ 0xFF});
        if (!answers)
            return "";
        switch (code) {
            case 0x2D:
            case 0x13:
            case 0x14:
                // Success is the request's own code sent back without data.
                return frame({2, code});
            case 0x11:
                return acceptsWorkingMode ? frame({2, code}) : refused;
            case 0x10: {
                if (!answersVersion)
                    return refused;
                const std::string text = "JMY680 V3.1";
                // The length covers the code, the text and the checksum: 11 characters give 13.
                std::vector<int> bytes{static_cast<int>(text.size()) + 2, code};
                bytes.insert(bytes.end(), text.begin(), text.end());
                return frame(bytes);
            }
            case 0x20: {
                // The counter is read before it is lowered: with 2, the first two polls are
                // refused and the third gets the id. Without a card the counter is not touched.
                if (card.empty() || missesBeforeCard-- > 0)
                    return refused;
                // The id, then the card's answer to request and select.
                std::vector<int> bytes{static_cast<int>(card.size()) + 5, code};
                // The five bytes beside the id in the length are the code, the three bytes added
                // below and the checksum, so a four-byte id gives 9.
                bytes.insert(bytes.end(), card.begin(), card.end());
                bytes.insert(bytes.end(), {0x00, 0x04, 0x08});
                return frame(bytes);
            }
            default:
                return refused;
        }
    }

    // The returned function keeps a pointer to this module, so the module must outlive the peer
    // and must not be a copy of the one whose log is checked.
    ModulePeer::Handler handler() {
        return [this](std::string& pending) {
            std::string out;
            while (!pending.empty()) {
                const size_t length = static_cast<unsigned char>(pending[0]) + 1u;
                // An incomplete frame stays in pending until more bytes have arrived; several
                // complete ones are answered in one go.
                if (pending.size() < length)
                    break;
                const std::string request = pending.substr(0, length);
                pending.erase(0, length);
                unsigned char sum = 0;
                for (size_t i = 0; i + 1 < length; ++i)
                    sum ^= static_cast<unsigned char>(request[i]);
                EXPECT_EQ(sum, static_cast<unsigned char>(request.back())) << hex(request);
                // Shorter frames have no code; they are dropped without an answer, but their bytes
                // are already removed, so the loop moves on.
                if (length >= 3)
                    out += answer(request);
            }
            return out;
        };
    }
};

// Written as the log has it: the code first, without length and checksum.
const char kLoadKey[] = "2D 00 C3 A9 5E 17 B0 4D";

// The requests of a run whose working mode was accepted, with polls card requests.
std::vector<std::string> fullRun(int polls) {
    std::vector<std::string> r{kLoadKey, "11 00", "10", "13 00"};
    // Five of these requests come before the polls and one after them, so fullRun(3) has 4 + 5 + 3
    // + 1 = 13 entries.
    r.insert(r.end(), 5, "14 0A");
    r.insert(r.end(), static_cast<size_t>(polls), "20 00");
    r.push_back("14 0A");
    return r;
}

std::string noCards(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "No Card\n";
    return text;
}

class E680testTest : public SandboxTest {};

TEST_F(E680testTest, ReaderRunsEndWithTheirVerdict) {
    struct Case {
        const char* name;
        E680Module module;
        std::string err;
        std::vector<std::string> requests;
    };
    auto withCard = [](std::vector<int> id, int misses) {
        E680Module m;
        m.card = std::move(id);
        m.missesBeforeCard = misses;
        return m;
    };
    E680Module noVersion = withCard({0x04, 0xA1, 0xB2, 0xC3}, 0);
    noVersion.answersVersion = false;
    E680Module refusesMode;
    refusesMode.acceptsWorkingMode = false;
    // Not const, because the run changes each module's counter and log.
    Case cases[] = {
        {"CardOnTheFirstPoll", withCard({0x04, 0xA1, 0xB2, 0xC3}, 0),
         "Firmware Version: JMY680 V3.1\nE680_Request_CardSN(04A1B2C3)\n"
         "RFID Reader Test:PASS\n",
         fullRun(1)},
        {"SevenByteCardOnTheThirdPoll", withCard({0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 2),
         "Firmware Version: JMY680 V3.1\n" + noCards(2) +
             "E680_Request_CardSN(04112233445566)\nRFID Reader Test:PASS\n",
         fullRun(3)},
        {"NoCardInTwentyPolls", E680Module{},
         "Firmware Version: JMY680 V3.1\n" + noCards(20) + "RFID Reader Test:FAIL\n", fullRun(20)},
        {"UnansweredVersionShowsEmpty", noVersion,
         "Firmware Version: \nE680_Request_CardSN(04A1B2C3)\nRFID Reader Test:PASS\n", fullRun(1)},
        {"WorkingModeRefusedFailsWithoutPolls",
         refusesMode,
         "RFID Reader Test:FAIL\n",
         {kLoadKey, "11 00"}},
    };
    // By reference, so that the log read at the end belongs to the module that answered.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModulePeer peer(kPort, c.module.handler());
        ASSERT_TRUE(peer.isOpen());
        const ToolOutcome o = runFactoryTool(root, "e680test", {}, {kScale});
        // Stopped before the log is compared, so that no request can still be added to it.
        peer.stop();
        ASSERT_TRUE(o.result.started);
        // A failed reader test also ends with 0; the verdict is told on standard error alone.
        EXPECT_EQ(o.result.exit_code, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(c.module.requests, c.requests);
    }
}

TEST_F(E680testTest, WithoutAReaderItEndsWithoutAVerdict) {
    // A silent module: the key load goes unanswered and the port is closed again.
    {
        E680Module silent;
        silent.answers = false;
        ModulePeer peer(kPort, silent.handler());
        const ToolOutcome o = runFactoryTool(root, "e680test", {}, {kScale});
        peer.stop();
        EXPECT_EQ(o.result.exit_code, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // After the unanswered key load nothing more is sent, not even the working mode.
        EXPECT_EQ(silent.requests, std::vector<std::string>{kLoadKey});
    }
    // No port at all: only the driver's message.
    const ToolOutcome o = runFactoryTool(root, "e680test", {}, {kScale});
    EXPECT_EQ(o.result.exit_code, 0);
    EXPECT_EQ(o.out, "");
    // The peer went with the block above and its port with it, so opening fails with 2, no such
    // file.
    EXPECT_EQ(o.err, "Error on OpenComm: 2\n");
}

TEST_F(E680testTest, AnyArgumentPrintsTheUsageAndLeavesThePortAlone) {
    E680Module module;
    module.card = {0x04, 0xA1, 0xB2, 0xC3};
    // One peer serves all the cases, so a single byte sent by any of them would show in
    // received().
    ModulePeer peer(kPort, module.handler());
    // An empty string and a valid port name are arguments as well, and are refused like an option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, {"-h"}, {""}, {"/dev/ttyS1", "x"}}) {
        SCOPED_TRACE(args.front());
        const ToolOutcome o = runFactoryTool(root, "e680test", args);
        EXPECT_EQ(o.result.exit_code, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Usage: e680test\n");
    }
    peer.stop();
    EXPECT_EQ(peer.received(), "");
}

}  // namespace
