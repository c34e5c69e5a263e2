// A whole station against a central system that sends frames no well-behaved one would:
// frames nested a thousand levels deep and more, a thousand calls back to back, actions the
// station does not know, and CALL frames of the wrong shape. Each is answered as OCPP-J
// wants or dropped, and afterwards the station still answers a valid call and keeps its
// heartbeats.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station_e2e.h"
#include "wait_until.h"

namespace {

constexpr const char* kBusyDescription =
    "The charge point is busy; too many calls are waiting to be answered.";

// A whole frame the station sent in answer (CALLRESULT or CALLERROR).
bool isAnswer(const std::string& frame) {
    return frame.rfind("[3,", 0) == 0 || frame.rfind("[4,", 0) == 0;
}

std::string repeat(const std::string& piece, int times) {
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string nestedObject(int depth) {
    return repeat("{\"a\":", depth) + "1" + repeat("}", depth);
}

std::string nestedArray(int depth) {
    return repeat("[", depth) + repeat("]", depth);
}

struct FrameCase {
    const char* name;
    std::string frame;
    std::string answer;  // how the one answer begins; empty: no answer at all
};

class HostileFrames : public StationEndToEnd {
protected:
    void SetUp() override {
        StationEndToEnd::SetUp();
        answer("BootNotification",
               {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 1}});
        startStation();
        ASSERT_TRUE(waitForCalls("Heartbeat", 1)) << stationLogs();
    }

    std::vector<std::string> answers() const {
        std::vector<std::string> frames;
        for (const std::string& frame : central->inbound("["))
            if (isAnswer(frame))
                frames.push_back(frame);
        return frames;
    }

    // Sends frame; the answers the station sent for it, read once a valid GetConfiguration
    // sent after it has been answered (the station answers in the order it reads).
    std::vector<std::string> answersTo(const std::string& frame) {
        const size_t before = answers().size();
        central->sendRaw(frame);
        const QJsonObject probe =
            callAndWait("GetConfiguration", {{"key", QJsonArray{"HeartbeatInterval"}}});
        EXPECT_EQ(probe.value("result").toObject().value("configurationKey").toArray().size(), 1)
            << QJsonDocument(probe).toJson().toStdString();
        std::vector<std::string> got = answers();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        // The last one answers the probe.
        if (!got.empty())
            got.pop_back();
        return got;
    }

    void expectHeartbeats() {
        const size_t before = central->calls("Heartbeat").size();
        EXPECT_TRUE(waitForCalls("Heartbeat", before + 1, 10000)) << stationLogs();
    }

    // Sends each frame; expects its answer, then a valid GetConfiguration answered and a
    // heartbeat.
    void expectAnswers(const std::vector<FrameCase>& cases);
};

void HostileFrames::expectAnswers(const std::vector<FrameCase>& cases) {
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = answersTo(c.frame);
        if (c.answer.empty()) {
            EXPECT_TRUE(got.empty()) << got.front().substr(0, 200);
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind(c.answer, 0), 0u) << got[0].substr(0, 200);
        }
        expectHeartbeats();
    }
}

const std::string kFormation =
    "\",\"FormationViolation\",\"Sender's message is not well-formed.\",{}]";

// Bare, or as the payload of a CALL (refused when its id can be read), at depth; the
// smaller frames first, as every frame sent stays in the central system's command file.
std::vector<FrameCase> deepFrames(int depth) {
    const std::string d = std::to_string(depth);
    const std::string object = nestedObject(depth);
    const std::string array = nestedArray(depth);
    return {
        {"bare array", array, ""},
        {"array payload", "[2,\"deep-a" + d + "\",\"GetConfiguration\"," + array + "]",
         "[4,\"deep-a" + d + kFormation},
        {"bare object", object, ""},
        {"object payload", "[2,\"deep-o" + d + "\",\"GetConfiguration\"," + object + "]",
         "[4,\"deep-o" + d + kFormation},
    };
}

TEST_F(HostileFrames, FramesAThousandLevelsDeepAreRefusedOrDroppedWithoutParsing) {
    std::vector<FrameCase> cases = deepFrames(1000);
    cases.push_back({"answer to nothing", "[3,\"deep-r\"," + nestedObject(1000) + "]", ""});
    expectAnswers(cases);
}

TEST_F(HostileFrames, FramesAHundredThousandLevelsDeepAreRefusedOrDroppedWithoutParsing) {
    expectAnswers(deepFrames(100000));
}

TEST_F(HostileFrames, AThousandCallsBackToBackAreEachAnsweredOnce) {
    constexpr int kCalls = 1000;
    for (int i = 0; i < kCalls; ++i)
        central->sendRaw("[2,\"b-" + std::to_string(i) +
                         "\",\"GetConfiguration\",{\"key\":[\"HeartbeatInterval\"]}]");
    const auto ours = [this] {
        std::vector<QJsonArray> frames;
        for (const std::string& frame : central->inbound("\"b-"))
            if (isAnswer(frame))
                frames.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(frame)).array());
        return frames;
    };
    ASSERT_TRUE(waitUntil([&] { return ours().size() >= kCalls; }, 90000, 250))
        << ours().size() << " answers";

    std::map<std::string, int> answered;
    int busy = 0;
    for (const QJsonArray& frame : ours()) {
        ++answered[frame.at(1).toString().toStdString()];
        if (frame.at(0).toInt() == 3) {
            EXPECT_EQ(frame.at(2).toObject().value("configurationKey").toArray().size(), 1);
        } else {
            ++busy;
            EXPECT_EQ(frame.at(2).toString(), "GenericError");
            EXPECT_EQ(frame.at(3).toString(), kBusyDescription);
        }
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kCalls));
    for (const auto& [id, times] : answered)
        EXPECT_EQ(times, 1) << id;
    if (busy > 0) {
        EXPECT_NE(root.readFile("/mnt/config/qv/log/corvexd.log").find("busy"), std::string::npos);
    }
    expectAnswers(
        {{"after the burst", "[2,\"b-last\",\"GetConfiguration\",{}]", "[3,\"b-last\","}});
}

TEST_F(HostileFrames, UnknownActionsAndLooseFramesGetTheirAnswers) {
    const std::string notImplemented =
        "\",\"NotImplemented\",\"Method name is not recognized.\",{}]";
    const std::string id36(36, 'i');
    const std::string id37(37, 'i');
    expectAnswers({
        {"unknown action", R"([2,"u-1","FooBar",{}])", "[4,\"u-1" + notImplemented},
        {"action in the wrong case", R"([2,"u-2","getconfiguration",{}])",
         "[4,\"u-2" + notImplemented},
        {"action of another OCPP version",
         R"([2,"u-3","CertificateSigned",{"certificateChain":"x"}])", "[4,\"u-3" + notImplemented},
        {"action the station only sends", R"([2,"u-4","Heartbeat",{}])",
         "[4,\"u-4\",\"NotSupported\",\"Method name is recognized but not supported by the "
         "receiver.\",{}]"},
        {"payload missing", R"([2,"l-1","GetConfiguration"])", "[4,\"l-1" + kFormation},
        {"payload an array", R"([2,"l-2","GetConfiguration",[]])", "[4,\"l-2" + kFormation},
        {"payload a string", R"([2,"l-3","GetConfiguration","{}"])", "[4,\"l-3" + kFormation},
        {"payload null", R"([2,"l-4","GetConfiguration",null])", "[4,\"l-4" + kFormation},
        {"action a number", R"([2,"l-5",9,{}])", "[4,\"l-5" + kFormation},
        {"id of 37 characters", "[2,\"" + id37 + "\",\"GetConfiguration\",{}]",
         "[4,\"" + id37 + kFormation},
        {"id of 36 characters", "[2,\"" + id36 + "\",\"GetConfiguration\",{}]",
         "[3,\"" + id36 + "\",{\"configurationKey\":"},
        {"id null", R"([2,null,"GetConfiguration",{}])", ""},
        {"id a number", R"([2,7,"GetConfiguration",{}])", ""},
        {"id missing", R"([2])", ""},
        {"required member missing", R"([2,"l-6","SetChargingProfile",{"connectorId":1}])",
         "[4,\"l-6\",\"OccurenceConstraintViolation\","},
    });
    // The refused calls were logged as received, each with its answer.
    const std::string faults = root.readFile("/tmp/ocpp_cs.log");
    EXPECT_NE(faults.find("[2,\"u-1\",\"FooBar\",{}]\n[4,\"u-1\""), std::string::npos) << faults;
    EXPECT_NE(faults.find("[2,\"l-4\",\"GetConfiguration\",null]\n[4,\"l-4\""), std::string::npos)
        << faults;
}

// A text holding U+0000 is refused whole, never cut at the NUL.
TEST_F(HostileFrames, TextsHoldingNulAreRefusedNotCut) {
    const std::string refused = "\",\"PropertyConstraintViolation\",";
    expectAnswers({
        {"key cut by NUL",
         R"([2,"n-1","ChangeConfiguration",{"key":"HeartbeatInterval\u0000junk","value":"7"}])",
         "[4,\"n-1" + refused},
        {"value cut by NUL",
         R"([2,"n-2","ChangeConfiguration",{"key":"HeartbeatInterval","value":"77\u0000junk"}])",
         "[4,\"n-2" + refused},
        {"asked key cut by NUL",
         R"([2,"n-3","GetConfiguration",{"key":["HeartbeatInterval\u0000x"]}])",
         "[4,\"n-3" + refused},
    });
    // The interval is still the one of the BootNotification answer.
    const QJsonObject shown =
        callAndWait("GetConfiguration", {{"key", QJsonArray{"HeartbeatInterval"}}});
    const QJsonArray keys = shown.value("result").toObject().value("configurationKey").toArray();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].toObject().value("value").toString(), "1");
}

}  // namespace
