/*
 * Drives ChargePointService with its surroundings replaced: a recording protocol, a device double,
 * an upgrade with scripted results and a sleeper that only notes the delays. Each double keeps a
 * text log, and the tests compare these logs with the expected calls. Device entries end in
 * "@device" when they ran on the device thread and in "@other" when they did not, which separates
 * queued commands from direct calls. Queued commands arrive later, so a test waits for their
 * number before it reads the log.
 */
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "chargepointservice.h"
#include "device_double.h"
#include "firmwareupgrade.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "recording_protocol.h"
#include "sandbox.h"

namespace {

class FacadeTest : public SandboxTest {
protected:
    void SetUp() override {
        // The factory must be in place before the next line, because constructing the service
        // already asks it for an implementation.
        ProtocolService::setImplementationFactory(RecordingProtocol::factory);
        service = new ChargePointService(PROTOCOL_OCPP16J, 1, nullptr);
        device = new DeviceDouble;
        service->replaceDeviceService(device);
        // Delays are collected instead of slept. Without this the test with ten failing attempts
        // would take 102 seconds, at 10.2 seconds per attempt.
        service->setSleeper([this](int ms) { slept.push_back(ms); });
    }
    void TearDown() override {
        // The service goes first, while the fixture that its sleeper lambda points to is still
        // whole. The fixture does not delete the device double itself.
        delete service;
        ProtocolService::setImplementationFactory(nullptr);
    }

    // Calls recorded by the device, in order.
    std::vector<std::string> deviceCalls() { return device->calls(); }

    ChargePointService* service = nullptr;
    DeviceDouble* device = nullptr;
    std::vector<int> slept;
};

TEST_F(FacadeTest, CommandsAreQueuedOntoTheDeviceThread) {
    service->setBurnInMode(2);
    service->setChargingMode(1, -1);
    service->setOverTemperatureHighBoardValue(70);
    service->setUnderTemperatureLowBoardValue(-20);
    // Only the second time reaches the device: the first is an invalid QDateTime, and the expected
    // entry is 1700000000 seconds written as UTC.
    service->setRTCDateTime(QDateTime(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_TRUE(service->setReset());
    service->UnitReport();
    // Seven commands give 11 calls, since each of the two temperature limits is passed on three
    // times, to the board and to positions 1 and 2.
    ASSERT_TRUE(device->waitForCalls(11, 5000));
    const std::vector<std::string> expected = {
        "setBurnInMode(2)@device",
        "setChargingMode(1,-1)@device",
        "setOverTemperatureHighBoardValue(70)@device",
        "setOverTemperatureHighPosition1Value(70)@device",
        "setOverTemperatureHighPosition2Value(70)@device",
        "setUnderTemperatureLowBoardValue(-20)@device",
        "setUnderTemperatureLowPosition1Value(-20)@device",
        "setUnderTemperatureLowPosition2Value(-20)@device",
        "setRTCDateTime(2023-11-14T22:13:20Z)@device",
        "setReset@device",
        "UnitReport@device",
    };
    // The whole sequence can be compared because the commands are posted from one thread to one
    // thread, which keeps their order.
    EXPECT_EQ(deviceCalls(), expected);
}

// A query has to return a value, so it calls the device directly instead of being queued, and no
// wait is needed before the log is read.
TEST_F(FacadeTest, QueriesRunInTheCallersThread) {
    EXPECT_EQ(service->getCardReaderName(), "Simulated reader");
    EXPECT_EQ(service->getMeterSerialNumber(), "SN1");
    EXPECT_DOUBLE_EQ(service->getRMSVoltage(2), 230.25);
    EXPECT_EQ(service->getMaxCurrentCapacity(), 320);
    EXPECT_EQ(service->getAuthorizationState(), 3);
    EXPECT_TRUE(service->getIsThreePhase());
    EXPECT_EQ(service->getRTCDateTime().toSecsSinceEpoch(), 1700000000);
    const MeterValue value = service->getMeterValues(4);
    EXPECT_EQ(value.present, 1);
    EXPECT_STREQ(value.value, "1234.5");
    service->errorHandler();
    for (const auto& call : deviceCalls())
        EXPECT_NE(call.find("@other"), std::string::npos) << call;
    // errorHandler() returns nothing, yet it too calls the device directly; its alarm is the last
    // entry.
    EXPECT_EQ(deviceCalls().back(), "setSoundAlarm@other");
    // The double is no DeviceServiceThread: the pilot signal reads its default.
    EXPECT_EQ(service->getPilotSignal(), 0);
}

TEST_F(FacadeTest, WithoutDeviceServiceEverythingAnswersItsDefault) {
    service->replaceDeviceService(nullptr);
    // Cleared so that nothing later in the test reaches the double that has just been replaced.
    device = nullptr;
    EXPECT_FALSE(service->setReset());
    EXPECT_TRUE(service->getCardReaderName().isEmpty());
    EXPECT_FALSE(service->getRTCDateTime().isValid());
    EXPECT_EQ(service->getRMSCurrent(1), 0.0);
    EXPECT_EQ(service->getTemperature(), 0);
    EXPECT_FALSE(service->getIsRelayOn());
    const MeterValue zero = service->getMeterValues(4);
    EXPECT_EQ(zero.present, 0);
    EXPECT_EQ(zero.value[0], '\0');
    testing::internal::CaptureStderr();
    service->UnitReport();
    char version[] = "v1_SBs.41";
    service->setFirmwareUpgrade(version, "20-30");
    // Two calls were made but the message is expected exactly once, so a second copy of it would
    // fail the test as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR! pDeviceServiceThread is NULL!\n");
    EXPECT_EQ(RecordingProtocol::last->calls().size(), 1u)
        << "only createService, no firmware result";
}

// segview's control-board table as the tool prints it, with one value line.
std::string segviewListing(const std::string& values) {
    // The value row comes third, after the column names and the rule. The verdict depends on this
    // layout, so the rows given by the cases follow the column order of the header.
    return "CB instance\n"
           "default_ampere  current_ampere  dip_switch  version  model  data\n"
           "------------------------------------------------------------\n" +
           values + "\n";
}

// The verdicts are 1 for a simulator, 2 for the same version, 0 for a different or unknown one and
// 3 for a package date that is too old. The date is year and week: 20-28 is too old and 20-29 is
// not. The year counts before the week, so 21-01 passes although its week is low, and 19-40 fails
// although its week is high. An old date also wins over a simulator, as the last case shows.
TEST_F(FacadeTest, ControlBoardVersionVerdict) {
    struct Case {
        const char* name;
        const char* listing;  // null: no segview at all
        const char* version;
        const char* date;
        int verdict;
    } cases[] = {
        {"simulator", "0  320  1111  s.41  Simu  0", "fw_SBs.41", "", 1},
        {"simulator in the version column", "0 320 1111 Simu x 0", "fw", "", 1},
        {"same version", "0  320  1111  2.07  QV  0", "pkg_SB2.07", "", 2},
        {"other version", "0  320  1111  2.06  QV  0", "pkg_SB2.07", "", 0},
        {"no _SB in the package", "0  320  1111  2.07  QV  0", "pkg2.07", "", 0},
        {"no segview", nullptr, "pkg_SB2.07", "", 0},
        {"week 28 of 2020", "0  320  1111  2.06  QV  0", "pkg_SB2.07", "20-28", 3},
        {"week 29 of 2020", "0  320  1111  2.06  QV  0", "pkg_SB2.07", "20-29", 0},
        {"week 1 of 2021", "0  320  1111  2.06  QV  0", "pkg_SB2.07", "21-01", 0},
        {"week 30 of 2021", "0  320  1111  2.07  QV  0", "pkg_SB2.07", "21-30", 2},
        {"before 2000", "0  320  1111  2.06  QV  0", "pkg_SB2.07", "19-40", 3},
        {"simulator but old", "0  320  1111  s.41  Simu  0", "pkg", "20-10", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the script of the previous case, so that the case with a null listing really
        // runs without segview. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(root.real("/usr/bin/segview"));
        if (c.listing) {
            // The script answers only the arguments "SHOW CB" and fails on others, so the facade's
            // command line is checked too. Quoting EOF keeps the shell from expanding anything in
            // the listing.
            root.writeFile("/usr/bin/segview",
                           "#!/bin/sh\n[ \"$1 $2\" = \"SHOW CB\" ] || exit 1\ncat <<'EOF'\n" +
                               segviewListing(c.listing) + "EOF\n");
            std::filesystem::permissions(root.real("/usr/bin/segview"),
                                         std::filesystem::perms::owner_all);
        }
        EXPECT_EQ(service->getBBOXVersionInfo(c.version, c.date), c.verdict);
    }
}

// A package whose items install with scripted results.
class ScriptedUpgrade : public FirmwareUpgrade {
public:
    ScriptedUpgrade(QList<FirmwareUpgradeItem> items, std::vector<bool> results)
        : FirmwareUpgrade(1, "/mnt/config/qv/firmware/", nullptr),
          items_(items),
          results_(results) {}
    QList<FirmwareUpgradeItem> getUpgradeItem() override { return items_; }
    bool prepareBBOXBINFile(quint8 image) override {
        log.push_back("prepare(" + std::to_string(image) + ")");
        return true;
    }
    bool update(FirmwareUpgradeItem item) override {
        log.push_back("update(" + std::to_string(item) + ")");
        // Results are used up one per call, whatever the item, and calls beyond the end of the
        // list succeed. An empty list therefore means that every item installs.
        const bool result = next_ < results_.size() ? results_[next_] : true;
        ++next_;
        return result;
    }
    void updateFinished(bool success, bool switchfs) override {
        log.push_back("finished(" + std::to_string(success) + "," + std::to_string(switchfs) + ")");
    }
    std::vector<std::string> log;

private:
    QList<FirmwareUpgradeItem> items_;
    std::vector<bool> results_;
    size_t next_ = 0;
};

TEST_F(FacadeTest, FirmwareSkipsSimulatedBoard) {
    root.writeFile("/usr/bin/segview", "#!/bin/sh\ncat <<'EOF'\n" +
                                           segviewListing("0  320  1111  s.41  Simu  0") + "EOF\n");
    std::filesystem::permissions(root.real("/usr/bin/segview"), std::filesystem::perms::owner_all);
    auto* upgrade = new ScriptedUpgrade({FIRMWARE_ITEM_BBOXFW}, {});
    service->replaceFirmwareUpgrade(upgrade);
    testing::internal::CaptureStderr();
    // The version matches the simulator's and the date is recent, which gives verdict 1. An old
    // date would give 3 instead, even for a simulator.
    char version[] = "pkg_SBs.41";
    service->setFirmwareUpgrade(version, "21-40");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BBox is a simulator, skip upgrade BBox firmware\n");
    // There is no prepare or update entry, so the board image was never touched, and skipping it
    // still counts as success.
    EXPECT_EQ(upgrade->log, std::vector<std::string>{"finished(1,0)"});
    // The closing stage 4 is queued to the device thread, so it may arrive after
    // setFirmwareUpgrade() has returned. Stage 3 at the start is a direct call.
    ASSERT_TRUE(device->waitForCalls(2, 5000));
    EXPECT_EQ(deviceCalls(), (std::vector<std::string>{"setUpdateFirmware(3)@other",
                                                       "setUpdateFirmware(4)@device"}));
    EXPECT_EQ(RecordingProtocol::last->calls().back(), "firmwareUpdateFinished(1,0)");
}

TEST_F(FacadeTest, FirmwareBoardImageFailingTenTimes) {
    // Exactly ten failures are scripted. An eleventh attempt would succeed by default and so show
    // up in the counts and in the final result.
    auto* upgrade = new ScriptedUpgrade({FIRMWARE_ITEM_BBOXFW, FIRMWARE_ITEM_SCRIPT},
                                        std::vector<bool>(10, false));
    service->replaceFirmwareUpgrade(upgrade);
    testing::internal::CaptureStderr();
    char version[] = "pkg_SB2.07";
    service->setFirmwareUpgrade(version, "");
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> retries;
    // Cuts out each retry marker up to the end of its line and resumes one character further on,
    // so the other output between the markers is ignored. The counter runs from 9 down to 0.
    for (size_t at = err.find("setFirmwareUpgrade nRetry="); at != std::string::npos;
         at = err.find("setFirmwareUpgrade nRetry=", at + 1))
        retries.push_back(err.substr(at, err.find('\n', at) - at));
    std::vector<std::string> expected;
    for (int n = 9; n >= 0; --n)
        expected.push_back("setFirmwareUpgrade nRetry=" + std::to_string(n));
    EXPECT_EQ(retries, expected);
    EXPECT_NE(err.find("nBBOX_fwimage=1\n>>>>>>"), std::string::npos);
    // Ten attempts of the board image, none of the script after it.
    EXPECT_EQ(std::count(upgrade->log.begin(), upgrade->log.end(), "update(3)"), 10);
    EXPECT_EQ(std::count(upgrade->log.begin(), upgrade->log.end(), "update(2)"), 0);
    EXPECT_EQ(upgrade->log.back(), "finished(0,0)");
    // The second flag differs from the one in "finished(0,0)" above. In these tests the protocol
    // gets 1 there once a board image has been tried or the root file system is among the items,
    // whereas updateFinished() gets 1 only for the root file system.
    EXPECT_EQ(RecordingProtocol::last->calls().back(), "firmwareUpdateFinished(0,1)");
    // Per attempt: three stage steps of 600 ms, six seconds, and 400 ms and 2 s after failing.
    std::vector<int> attempt = {600, 600, 600, 1000, 1000, 1000, 1000, 1000, 1000, 400, 2000};
    std::vector<int> all;
    for (int i = 0; i < 10; ++i)
        all.insert(all.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(slept, all);
    // That is 62 calls: the opening stage 3, six for each of the ten attempts and the closing
    // stage 4.
    ASSERT_TRUE(device->waitForCalls(1 + 10 * 6 + 1, 5000));
    const auto calls = deviceCalls();
    EXPECT_EQ(calls.front(), "setUpdateFirmware(3)@other");
    EXPECT_EQ(calls.back(), "setUpdateFirmware(4)@device");
    // Direct and queued calls come from two threads and may interleave differently from run to
    // run, so only the two ends and the totals are checked, not the full sequence.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setUpdateFirmware(2)@device"), 10)
        << "stage 2 is queued after each failed attempt";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setUpdateFirmware(0)@other"), 10);
}

TEST_F(FacadeTest, FirmwareItemsInstallInOrder) {
    struct Case {
        const char* name;
        QList<FirmwareUpgradeItem> items;
        // One result for each update() call, not for each item: the last case has a single item
        // and two results, because the board image is tried again after a failure.
        std::vector<bool> results;
        std::string finished;
        std::string reported;
    } cases[] = {
        {"root file system",
         {FIRMWARE_ITEM_ROOTFS, FIRMWARE_ITEM_SCRIPT},
         {true, true},
         "finished(1,1)",
         "firmwareUpdateFinished(1,1)"},
        {"failing kernel",
         {FIRMWARE_ITEM_ROOTFS, FIRMWARE_ITEM_KERNEL, FIRMWARE_ITEM_SCRIPT},
         {true, false},
         "finished(0,1)",
         "firmwareUpdateFinished(0,1)"},
        {"script alone",
         {FIRMWARE_ITEM_SCRIPT},
         {true},
         "finished(1,0)",
         "firmwareUpdateFinished(1,0)"},
        {"board image on second try",
         {FIRMWARE_ITEM_BBOXFW},
         {false, true},
         "finished(1,0)",
         "firmwareUpdateFinished(1,1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new upgrade per case starts with an empty log and its results unused. The service and
        // its recording protocol stay the same, so the protocol's log keeps growing and only its
        // last entry belongs to the current case.
        auto* upgrade = new ScriptedUpgrade(c.items, c.results);
        service->replaceFirmwareUpgrade(upgrade);
        char version[] = "pkg";
        // The progress output is captured only to keep it out of the test's own. The capture has
        // to end within each round, as GoogleTest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        service->setFirmwareUpgrade(version, "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(upgrade->log.back(), c.finished);
        EXPECT_EQ(RecordingProtocol::last->calls().back(), c.reported);
    }
}

}  // namespace
