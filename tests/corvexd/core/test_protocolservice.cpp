/*
 * Checks the protocol facade at three levels: with no implementation behind it, with the real OCPP
 * implementation and with a recorder. The facade asks a static factory, when one is set, for its
 * implementation as it is constructed, so a factory has to be in place first and be removed
 * afterwards. Without an implementation, queries answer fixed defaults and commands are dropped.
 * With the recorder, each forwarded call leaves a line of text that the tests compare.
 */
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "ocppserviceimplv16.h"
#include "protocolservice.h"
#include "qv_root.h"
#include "recording_protocol.h"
#include "sandbox.h"

namespace {

TEST(ProtocolService, WithoutImplementationEverythingAnswersItsDefault) {
    // An item number that stands for no protocol must behave just like PROTOCOL_NONE.
    for (ProtocolItem item : {PROTOCOL_NONE, static_cast<ProtocolItem>(7)}) {
        SCOPED_TRACE(item);
        ProtocolService protocol(item, 1, nullptr);
        EXPECT_EQ(protocol.GetProtocolItem(), item);
        EXPECT_EQ(protocol.serviceObject(), nullptr);
        EXPECT_FALSE(protocol.isServiceAvailable());
        EXPECT_FALSE(protocol.isCardReaderAvailable());
        EXPECT_FALSE(protocol.isLLMAllowCharging());
        EXPECT_EQ(protocol.getNeedMaxAmp(), 0);
        EXPECT_EQ(protocol.getRealAmp(2), 0);
        EXPECT_EQ(protocol.getLogicalID(), nullptr);
        // The buffer starts with text so that a facade that clears it would be noticed, not only
        // one that appends.
        char buffer[64] = "state:";
        protocol.ShowServiceState(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "state:");
        protocol.startService();  // dropped without a crash
        protocol.recvSetConfiguration(0, nullptr);
    }
}

// The OCPP implementation builds the service object (its files in the sandbox) and
// answers load management's questions from its state and settings.
TEST(ProtocolService, OcppBuildsItsServiceAndServesLoadManagement) {
    // Declared before the protocol and so destroyed after it: the service still has its sandbox
    // files while it shuts down.
    SandboxRoot root;
    ProtocolService protocol(PROTOCOL_OCPP16J, 1, nullptr);
    EXPECT_NE(protocol.serviceObject(), nullptr);
    EXPECT_TRUE(root.exists("/mnt/config/ocpp/database/ocpp16-property.sqlite3"));
    EXPECT_FALSE(protocol.isServiceAvailable());  // until the board reports the charger ready
    EXPECT_TRUE(protocol.isCardReaderAvailable());  // rfidAvailability defaults to 1
    EXPECT_TRUE(protocol.isChargeAvailable());      // ChargeAvailability defaults to 1
    EXPECT_FALSE(protocol.isNeedReboot());
    EXPECT_TRUE(protocol.isLLMAllowCharging());  // no load management on this station
    // An idle station needs and draws nothing; identity and rotation are its settings.
    EXPECT_EQ(protocol.getNeedMaxAmp(), 0);
    EXPECT_EQ(protocol.getCurrentAmp(), 0);
    EXPECT_EQ(protocol.getRealAmp(1), 0);
    EXPECT_EQ(protocol.getConnectorPhaseRotation(), 6);  // "NotApplicable"
    EXPECT_STREQ(protocol.getLogicalID(), "2Z16-1-YYWW-XXXXX");
    // The service's report follows the caller's text, cut to the buffer and terminated.
    char buffer[64] = "state:";
    protocol.ShowServiceState(buffer, sizeof buffer);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the version may vary.
    EXPECT_EQ(std::string(buffer).rfind("state:QV3 corvexd version: ", 0), 0u) << buffer;
    // The report is longer than the space left, so the text fills the buffer to its 63 usable
    // characters.
    EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
}

// Without a service object the OCPP implementation has no identity to give.
TEST(ProtocolService, OcppWithoutServiceHasAnEmptyIdentity) {
    // Used directly, without the facade, so createService has not been called and no service
    // object exists.
    OCPPServiceImplV16 implementation;
    EXPECT_STREQ(implementation.getLogicalID(), "");
    EXPECT_EQ(implementation.getNeedMaxAmp(), 0);
    EXPECT_EQ(implementation.getConnectorPhaseRotation(), 0);
}

// Puts the recorder behind the facade. The factory is static; left set, it would give later tests
// the recorder where they expect the real implementation.
class ForwardingTest : public ::testing::Test {
protected:
    void SetUp() override { ProtocolService::setImplementationFactory(RecordingProtocol::factory); }
    void TearDown() override { ProtocolService::setImplementationFactory(nullptr); }
};

TEST_F(ForwardingTest, EveryOperationReachesTheImplementationUnchanged) {
    ProtocolService protocol(PROTOCOL_OCPP16J, 1, nullptr);
    RecordingProtocol* impl = RecordingProtocol::last;
    ASSERT_NE(impl, nullptr);
    // A call through the facade, with its answer checked inside where it has one, and the text the
    // recorder must hold for it.
    struct Case {
        std::function<void()> call;
        const char* recorded;
    } cases[] = {
        {[&] { EXPECT_TRUE(protocol.isPluginCharging()); }, "isPluginCharging"},
        {[&] { EXPECT_EQ(protocol.getRealAmp(3), 30); }, "getRealAmp"},
        {[&] { EXPECT_STREQ(protocol.getLogicalID(), "CP-1"); }, "getLogicalID"},
        {[&] { protocol.cardreaderIdtagChanged("04A1B2C3"); }, "cardreaderIdtagChanged(04A1B2C3)"},
        {[&] {
             // Bit 37 lies above the lower 32 bits, so an alarm value narrowed to 32 bits on its
             // way would be recorded as 0 and not as 137438953472.
             protocol.chargepointStatusChanged(CHARGEPOINT_FAULTED, CHARGEPOINT_OVER_VOLTAGE,
                                               1ull << 37);
         },
         "chargepointStatusChanged(7,12,137438953472)"},
        {[&] { protocol.firmwareUpdateFinished(true, false); }, "firmwareUpdateFinished(1,0)"},
        {[&] { protocol.networkStateChanged(NETWORK_UP); }, "networkStateChanged(1)"},
        {[&] { protocol.recvEngineeringCommand(ENGINEERING_START_CHARGING); },
         "recvEngineeringCommand(1)"},
        {[&] { protocol.setLLMMaxAmp(160); }, "setLLMMaxAmp(160)"},
        {[&] { protocol.LLMConnectionStateChanged(LLM_CONNECTED); },
         "LLMConnectionStateChanged(1)"},
        {[&] { protocol.terminateChargingSession(10); }, "terminateChargingSession(10)"},
    };
    for (const auto& c : cases) {
        c.call();
        // Looking at the newest entry after each call ties the text to that very call.
        EXPECT_EQ(impl->calls().back(), c.recorded);
    }
    // The service is created while the facade is constructed, so this entry comes before any
    // forwarded call.
    EXPECT_EQ(impl->calls().front(), "createService(1,1)");
}

TEST_F(ForwardingTest, VersionTextIsHandedOverAsACopy) {
    ProtocolService protocol(PROTOCOL_OCPP16J, 1, nullptr);
    QString version = "2.07";
    protocol.controlboardActiveChanged(320, version);
    // The caller changes its string after the call; the recorded text must still be the value that
    // was handed over.
    version[0] = 'X';
    EXPECT_EQ(RecordingProtocol::last->calls().back(), "controlboardActiveChanged(320,2.07)");
    char buffer[64] = "";
    protocol.ShowServiceState(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Protocol Service is recording(1)\n");
}

}  // namespace
