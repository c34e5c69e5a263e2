// reyaxtest as a process against a REYAX module played on the pty at "/dev/ttyS1": the
// order of the AT requests, the LedSet and BuzzerSet lines on standard output, the
// other messages and the verdict on standard error, and the status.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factory_tool_harness.h"
#include "sandbox.h"

namespace {

const char kPort[] = "/dev/ttyS1";
const char kScale[] = "QV_TIME_SCALE=50";

// What the module does; requests are logged without their line end.
struct ReyaxModule {
    std::string card;  // empty: never a card
    int missesBeforeCard = 0;
    std::set<int> refusedLeds;
    bool refusesBuzzer = false;
    std::vector<std::string> requests;

    std::string answer(const std::string& request) {
        if (request == "AT+VER")
            return "+VER:[RYRR30D 1.2]\r\n";
        if (request == "AT+SCAN:15") {
            // The count drops just when a card is set. From 2, the first two polls see 2 and 1 and
            // get an empty answer; the third sees 0 and gets the card, and so do later ones, as
            // the count goes on below zero.
            if (card.empty() || missesBeforeCard-- > 0)
                return "+SCAN:\r\n";
            return "+SCAN:" + card + "\r\n";
        }
        if (request.rfind("AT+LED:", 0) == 0) {
            // 7 is the length of "AT+LED:", and 9 below that of "AT+BUZON:". The value must be a
            // number, or std::stoi throws.
            const std::string value = request.substr(7);
            if (refusedLeds.count(std::stoi(value)))
                return "ERROR\r\n";
            return "+LED:" + value + "\r\nOK\r\n";
        }
        if (request.rfind("AT+BUZON:", 0) == 0)
            return refusesBuzzer ? "ERROR\r\n" : "+BUZ:" + request.substr(9) + "\r\n";
        // An unknown request is refused but already stands in requests, so the comparison with
        // fullRun() shows it.
        return "ERROR\r\n";
    }

    ModulePeer::Handler handler() {
        // The lambda keeps a pointer to this module, which therefore has to outlive the peer and
        // stay in its place.
        return [this](std::string& pending) {
            std::string out;
            size_t end;
            // Bytes may arrive in pieces: a request without its line end stays in pending for the
            // next call, and several complete ones are answered together in order.
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string request = pending.substr(0, end);
                pending.erase(0, end + 2);
                requests.push_back(request);
                out += answer(request);
            }
            return out;
        };
    }
};

// The requests of a run with polls card requests.
std::vector<std::string> fullRun(int polls) {
    // Four LED requests go out although the tool prints three LedSet lines. Five buzzer requests
    // follow, with one BuzzerSet line each, then the polls and one last buzzer request, which is
    // sent with or without a card and prints no line.
    std::vector<std::string> r{"AT+VER", "AT+LED:0", "AT+LED:0", "AT+LED:1", "AT+LED:2"};
    r.insert(r.end(), 5, "AT+BUZON:100");
    r.insert(r.end(), static_cast<size_t>(polls), "AT+SCAN:15");
    r.push_back("AT+BUZON:100");
    return r;
}

std::string repeated(const std::string& line, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += line;
    return text;
}

const std::string kAllSet = repeated("LedSet 1\n", 3) + repeated("BuzzerSet 1\n", 5);

class ReyaxtestTest : public SandboxTest {};

TEST_F(ReyaxtestTest, ReaderRunsEndWithTheirVerdict) {
    struct Case {
        const char* name;
        ReyaxModule module;
        std::string out;
        std::string err;
        std::vector<std::string> requests;
    };
    auto withCard = [](const std::string& card, int misses) {
        ReyaxModule m;
        m.card = card;
        m.missesBeforeCard = misses;
        return m;
    };
    ReyaxModule noLedTwo = withCard("E2801160", 0);
    // Refusing LED 2 changes the third LedSet line alone; the verdict is still PASS.
    noLedTwo.refusedLeds = {2};
    ReyaxModule noBuzzer;
    noBuzzer.refusesBuzzer = true;
    // Not const, because handler() is called on the modules inside this array, and they count
    // polls and collect requests there.
    Case cases[] = {
        {"CardOnTheFirstPoll", withCard("E2801160", 0),
         kAllSet + "Card number full:+SCAN:E2801160\r\n\nCard number:E2801160\n",
         "Firmware Version: RYRR30D 1.2\nREYAX_Request_CardSN(E2801160)\n"
         "RFID Reader Test:PASS\n",
         fullRun(1)},
        {"CardOnTheThirdPoll", withCard("3000E2004", 2),
         kAllSet + "Card number full:+SCAN:3000E2004\r\n\nCard number:3000E2004\n",
         "Firmware Version: RYRR30D 1.2\n" + repeated("No Card\n", 2) +
             "REYAX_Request_CardSN(3000E2004)\nRFID Reader Test:PASS\n",
         fullRun(3)},
        {"RefusedLedShowsZero", noLedTwo,
         "LedSet 1\nLedSet 1\nLedSet 0\n" + repeated("BuzzerSet 1\n", 5) +
             "Card number full:+SCAN:E2801160\r\n\nCard number:E2801160\n",
         "Firmware Version: RYRR30D 1.2\nREYAX_Request_CardSN(E2801160)\n"
         "RFID Reader Test:PASS\n",
         fullRun(1)},
        {"NoCardInTwentyPollsAndNoBuzzer", noBuzzer,
         repeated("LedSet 1\n", 3) + repeated("BuzzerSet 0\n", 5),
         "Firmware Version: RYRR30D 1.2\n" + repeated("No Card\n", 20) + "RFID Reader Test:FAIL\n",
         fullRun(20)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModulePeer peer(kPort, c.module.handler());
        ASSERT_TRUE(peer.isOpen());
        const ToolOutcome o = runFactoryTool(root, "reyaxtest", {}, {kScale});
        peer.stop();
        ASSERT_TRUE(o.result.started);
        // 0 for FAIL too; the verdict is found on standard error alone.
        EXPECT_EQ(o.result.exit_code, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(c.module.requests, c.requests);
    }
}

TEST_F(ReyaxtestTest, WithoutAPortItEndsWithoutAVerdict) {
    // No peer plays the port, so opening fails before any LedSet line; the status is still 0 and
    // the message goes to standard output.
    const ToolOutcome o = runFactoryTool(root, "reyaxtest", {}, {kScale});
    EXPECT_EQ(o.result.exit_code, 0);
    EXPECT_EQ(o.out, "Error on OpenComm: -1\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(ReyaxtestTest, AnyArgumentPrintsTheUsageAndLeavesThePortAlone) {
    ReyaxModule module;
    module.card = "E2801160";
    // A module with a card is connected although no request is expected: it would record whatever
    // the tool sent. Nothing received by the end shows that the arguments are refused before the
    // port is used.
    ModulePeer peer(kPort, module.handler());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, {"-h"}, {""}, {"/dev/ttyS1", "x"}}) {
        SCOPED_TRACE(args.front());
        const ToolOutcome o = runFactoryTool(root, "reyaxtest", args);
        EXPECT_EQ(o.result.exit_code, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Usage: reyaxtest\n");
    }
    peer.stop();
    EXPECT_EQ(peer.received(), "");
}

}  // namespace
