// The facade's control-board version check against the real simulator and segview.
#include <gtest/gtest.h>

#include "background_process.h"
#include "cb_inst.h"
#include "chargepointservice.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "recording_protocol.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

class BoardVersionTest : public SandboxTest {};

TEST_F(BoardVersionTest, SimulatedBoardIsRecognisedThroughSegview) {
    root.linkProgram("/usr/sbin/boardlinkd", testProgram("boardlinkd"));
    root.linkProgram("/usr/bin/segview", testProgram("segview"));
    ProtocolService::setImplementationFactory(RecordingProtocol::factory);
    BackgroundProcess board({"/usr/sbin/boardlinkd", "--beBBox"}, root.real("/tmp/boardlinkd.log"));
    ASSERT_TRUE(board.started());
    // segview would create missing segments itself: wait until the simulator has made
    // all three and marked its model, looking without creating anything.
    ASSERT_TRUE(waitUntil(
        [] {
            if (qv_shm_attach(QV_SHM_CB_RCV) != 0 || qv_shm_attach(QV_SHM_CB_SND) != 0 ||
                qv_shm_attach(QV_SHM_BRIDGE) != 0)
                return false;
            const auto* record =
                static_cast<const Common_Shm_CB_Inst_S*>(qv_shm_mapping[QV_SHM_CB_RCV].address);
            return qv_field_text(record->model) == "Simu";
        },
        10000))
        << root.readFile("/tmp/boardlinkd.log");

    ChargePointService service(PROTOCOL_OCPP16J, 1, nullptr);
    // The simulator shows version "s.41" and model "Simu": either way it is a simulator.
    EXPECT_EQ(service.getBBOXVersionInfo("pkg_SBs.41", ""), 1);
    EXPECT_EQ(service.getBBOXVersionInfo("pkg_SB2.07", "21-30"), 1);
    EXPECT_EQ(service.getBBOXVersionInfo("pkg_SB2.07", "20-10"), 3);
    EXPECT_EQ(board.stop(), 0);
    ProtocolService::setImplementationFactory(nullptr);
}

}  // namespace
