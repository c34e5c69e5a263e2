// The firmware job in process: the stored request, its resumption after a restart (time
// texts read as UTC), the attempt rule of the download timer, the end of a download (files
// kept for a retry or removed after the last attempt; a bad package failing its check with
// nothing left and no reset; the installation held back during a session) and the web
// interface's request files and its answer file; the requests refused while a good package
// installs.
// Transfers and whole installations run in the station scenarios.
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_tools.h"
#include "charging_profile_builder.h"
#include "firmware_package.h"
#include "scoped_env.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

constexpr const char* kDownload = "/mnt/config/ocpp/ftp/download/";
constexpr const char* kFirmware = "/mnt/config/qv/firmware/";
constexpr const char* kModuleLog = "/mnt/config/qv/log/corvexd.log";
constexpr const char* kWebUpdate = "/tmp/webupdate";
constexpr const char* kWebReboot = "/tmp/webreboot";
constexpr const char* kWebUpdateAnswer = "/tmp/webupdate-resp";
constexpr int kRetrieve = OCPPServiceV16::TIMER_RETRIEVE_FIRMWARE;
constexpr int kDownloadTimer = OCPPServiceV16::TIMER_DOWNLOAD_FIRMWARE;
// Ten minutes after the fixture's wall clock (2026-01-01T00:00:00Z), as the job stores it.
constexpr const char* kTenMinutesOn = "2026-01-01T00:10:00.000";
constexpr int kTenMinutesMs = 600000;

const char* const kJobRows[] = {"FirmwareLocation",        "FirmwareRetries",
                                "FirmwareRetrieveDate",    "FirmwareRetryInterval",
                                "FirmwareInstallDate",     "FirmwareDownloadCounter"};

class FirmwareUpdate : public SessionFixture {
protected:
    void SetUp() override {
        // A reset's grace and the like return at once.
        OCPPClockV16::setSleeper([](int64_t) {});
        SessionFixture::SetUp();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        OCPPClockV16::setSleeper(nullptr);
    }

    std::string job(const char* name) { return text(kDynamicTable, name); }
    // A stored job as a restart finds it.
    void storeJob(const char* retries, const char* counter, const char* date = kTenMinutesOn) {
        store(kDynamicTable, "FirmwareLocation", "ftp://host/fw/pkg.tgz");
        store(kDynamicTable, "FirmwareRetries", retries);
        store(kDynamicTable, "FirmwareRetryInterval", "7");
        store(kDynamicTable, "FirmwareRetrieveDate", date);
        store(kDynamicTable, "FirmwareDownloadCounter", counter);
    }
    // Returns once the service thread has run what was posted to it before and the timer
    // starts and stops queued to the service object's thread have run. (The fixture's own
    // fence writes FirmwareStatus, which these tests read.)
    void settle() {
        const std::string mark = "fence-" + std::to_string(++settles_);
        service->postChargeConfiguration(kParameterTable, row(kParameterTable, "LastBootTimestamp"),
                                         mark.c_str());
        ASSERT_TRUE(processEventsUntil(
            [&] { return text(kParameterTable, "LastBootTimestamp") == mark; }, kWaitMs));
        processEventsUntil([] { return false; }, 50);
    }
    int settles_ = 0;
    // A downloaded package and an unpacked file beside it.
    void layDownloadedFiles() {
        where().writeFile(std::string(kDownload) + "pkg.tgz", "not a package");
        where().writeFile(std::string(kFirmware) + "md5sum.txt", "0 x\n");
    }
    bool filesGone() {
        return !exists("/mnt/config/ocpp/ftp/download/pkg.tgz") &&
               !exists("/mnt/config/qv/firmware/md5sum.txt") &&
               exists("/mnt/config/ocpp/ftp/download") && exists("/mnt/config/qv/firmware");
    }
    bool moduleLogHas(const std::string& line) {
        return processEventsUntil([&] { return file(kModuleLog).find(line) != std::string::npos; },
                                  kWaitMs);
    }
};

// A request is stored by the service thread: the credentials put into the location, the
// defaults for what the request leaves out, and the retrieve date as a UTC text; a date
// ahead arms the retrieve timer with the time to it.
TEST_F(FirmwareUpdate, ARequestStoresItsJobAndWaitsForTheRetrieveDate) {
    set(kConfigurationTable, "FTPUserName", "u");
    set(kConfigurationTable, "FTPPassword", "p@ss");
    char location[] = "ftp://host/fw/pkg.tgz";
    timeval date{static_cast<time_t>(kWallMs / 1000 + kTenMinutesMs / 1000), 0};
    ASSERT_EQ(service->setUpdateFirmware(location, nullptr, nullptr, &date, 0, true),
              OCPP_ERROR_v16::NONE);
    settle();
    EXPECT_EQ(job("FirmwareLocation"), "ftp://u:p%40ss@host/fw/pkg.tgz");
    EXPECT_EQ(job("FirmwareRetries"), "3");
    EXPECT_EQ(job("FirmwareRetryInterval"), "300");
    EXPECT_EQ(job("FirmwareRetrieveDate"), kTenMinutesOn);
    EXPECT_EQ(job("FirmwareDownloadCounter"), "0");
    EXPECT_TRUE(service->isTimerActive(kRetrieve));
    EXPECT_EQ(service->timerInterval(kRetrieve), kTenMinutesMs);
    EXPECT_FALSE(service->isTimerActive(kDownloadTimer));

    // A later request while the job is idle replaces it with its own retries and interval.
    char other[] = "http://other/pkg2.tgz";
    int retries = 2, interval = 1;
    ASSERT_EQ(service->setUpdateFirmware(other, &retries, &interval, nullptr, 0, true),
              OCPP_ERROR_v16::NONE);
    settle();
    EXPECT_EQ(job("FirmwareLocation"), "http://u:p%40ss@other/pkg2.tgz");
    EXPECT_EQ(job("FirmwareRetries"), "2");
    EXPECT_EQ(job("FirmwareRetryInterval"), "1");
    // A date in the past: no wait for a date.
    EXPECT_FALSE(service->isTimerActive(kRetrieve));

    // An empty location stores nothing.
    char empty[] = "";
    EXPECT_EQ(service->setUpdateFirmware(empty, &retries, &interval, nullptr, 0, true),
              OCPP_ERROR_v16::INVALIDDATA);
    settle();
    EXPECT_EQ(job("FirmwareLocation"), "http://u:p%40ss@other/pkg2.tgz");
}

// After a restart a stored job is taken up while attempts remain, -1 meaning without end;
// its retrieve date is read as UTC whatever the local zone, and nothing is rewritten.
TEST_F(FirmwareUpdate, ARestartResumesAJobWhileAttemptsRemain) {
    ScopedEnv zone("TZ", "EST5EDT");
    tzset();
    const struct {
        const char* retries;
        const char* counter;
        bool resumed;
    } cases[] = {
        {"3", "1", true},  {"1", "0", true},  {"-1", "5", true},
        {"2", "2", false}, {"1", "4", false}, {"0", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.retries) + " retries, counter " + c.counter);
        storeJob(c.retries, c.counter);
        service->resumeUpdateFirmware();
        settle();
        EXPECT_EQ(service->isTimerActive(kRetrieve), c.resumed);
        if (c.resumed) {
            EXPECT_EQ(service->timerInterval(kRetrieve), kTenMinutesMs);
        }
        EXPECT_EQ(job("FirmwareRetries"), c.retries);
        EXPECT_EQ(job("FirmwareDownloadCounter"), c.counter);
        EXPECT_EQ(job("FirmwareRetrieveDate"), kTenMinutesOn);
        service->setTimerRunning(kRetrieve, false);
        settle();
    }
    // No location: no job.
    storeJob("3", "0");
    store(kDynamicTable, "FirmwareLocation", "");
    service->resumeUpdateFirmware();
    settle();
    EXPECT_FALSE(service->isTimerActive(kRetrieve));
    ::unsetenv("TZ");
    tzset();
}

// Each tick of the download timer first asks whether an attempt is left: when none is, the
// timer stops; when one is, the timer takes the job's retry interval (and, with the link
// down, waits for the next tick without counting an attempt).
TEST_F(FirmwareUpdate, TheDownloadTimerStopsWhenTheAttemptsAreUsedUp) {
    const struct {
        const char* counter;
        const char* retries;
        bool attemptLeft;
    } cases[] = {
        {"0", "3", true},   {"2", "3", true},   {"3", "3", false},  {"4", "3", false},
        {"0", "0", true},   {"1", "0", false},  {"9", "-1", true},  {"0", "-2", true},
        {"1", "-2", false}, {"1", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("counter ") + c.counter + ", retries " + c.retries);
        storeJob(c.retries, c.counter);
        store(kDynamicTable, "FirmwareStatus", "");
        service->setTimerRunning(kDownloadTimer, true, 1000);
        service->downloadFirmware();
        settle();
        EXPECT_EQ(service->isTimerActive(kDownloadTimer), c.attemptLeft);
        if (c.attemptLeft) {
            EXPECT_EQ(service->timerInterval(kDownloadTimer), 7000);
        }
        EXPECT_EQ(job("FirmwareDownloadCounter"), c.counter);
        EXPECT_EQ(job("FirmwareStatus"), "");
        EXPECT_EQ(service->firmwareJobState(), 0);
        service->setTimerRunning(kDownloadTimer, false);
        settle();
    }
}

// A failed download keeps the files for the next attempt and removes them after the last
// one; the job stays stored with DownloadFailed.
TEST_F(FirmwareUpdate, AFailedDownloadRemovesTheFilesOnlyAfterTheLastAttempt) {
    const struct {
        const char* retries;
        const char* counter;
        bool removed;
    } cases[] = {{"3", "2", false}, {"-1", "9", false}, {"3", "3", true}, {"1", "1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.retries) + " retries, counter " + c.counter);
        storeJob(c.retries, c.counter);
        layDownloadedFiles();
        service->downloadTransferDone(1, QStringLiteral("pkg.tgz"));
        settle();
        EXPECT_EQ(filesGone(), c.removed);
        EXPECT_EQ(job("FirmwareStatus"), "DownloadFailed");
        EXPECT_EQ(job("FirmwareLocation"), "ftp://host/fw/pkg.tgz");
        EXPECT_EQ(job("FirmwareDownloadCounter"), c.counter);
        EXPECT_EQ(service->firmwareJobState(), 0);
        EXPECT_EQ(state(), IDLE_v16);
    }
}

// A downloaded package that fails its check ends the job: InstallationFailed, the files
// and the job rows gone, the web interface told, and no reset.
TEST_F(FirmwareUpdate, ABadPackageEndsTheJobWithoutReset) {
    storeJob("3", "1");
    layDownloadedFiles();
    service->downloadTransferDone(0, QStringLiteral("pkg.tgz"));
    settle();
    EXPECT_TRUE(moduleLogHas("check Firmware File: result="));
    EXPECT_TRUE(moduleLogHas("Firmware update result=0"));
    EXPECT_EQ(job("FirmwareStatus"), "InstallationFailed");
    for (const char* name : kJobRows)
        EXPECT_EQ(job(name), "") << name;
    EXPECT_TRUE(filesGone());
    EXPECT_EQ(where().readFile(kWebUpdateAnswer), "FAILED\n");
    EXPECT_EQ(state(), IDLE_v16);
    EXPECT_EQ(service->firmwareJobState(), 0);
    size_t seen = 0;
    EXPECT_EQ(deviceCalls(seen, {"setReset", "setUpdateFirmware"}), std::vector<std::string>{});
}

// A download that ends during a session: the installation waits ("charger is busy"), the
// job stays past idle and a new request is refused without touching it.
TEST_F(FirmwareUpdate, ADownloadEndingDuringASessionWaitsForItsEnd) {
    charging();
    storeJob("3", "1");
    layDownloadedFiles();
    service->downloadTransferDone(0, QStringLiteral("pkg.tgz"));
    settle();
    EXPECT_TRUE(moduleLogHas("charger is busy"));
    EXPECT_EQ(job("FirmwareStatus"), "Downloaded");
    EXPECT_EQ(state(), CHARGING_v16);
    EXPECT_EQ(service->firmwareJobState(), 3);
    EXPECT_TRUE(exists("/mnt/config/ocpp/ftp/download/pkg.tgz"));

    char other[] = "ftp://other/pkg2.tgz";
    EXPECT_EQ(service->setUpdateFirmware(other, nullptr, nullptr, nullptr, 0, true),
              OCPP_ERROR_v16::BUSY);
    settle();
    EXPECT_EQ(job("FirmwareLocation"), "ftp://host/fw/pkg.tgz");
}

// A good package passes its check and goes to the device side, which has not ended the
// installation yet: meanwhile the operation state is the firmware update's, and Reset,
// TriggerMessage and SetChargingProfile are refused with BUSYUPDATEFIRMWARE (no reset
// runs, no profile is stored). Once the installation has ended they are served again.
TEST_F(FirmwareUpdate, RequestsAreRefusedWhileAPackageInstalls) {
    layBoardTools(where());
    ASSERT_FALSE(HasFatalFailure());
    // The facade has no installer: the installation it is handed never ends by itself.
    facade->replaceFirmwareUpgrade(nullptr);
    storeJob("3", "1");
    buildFirmwarePackage(where(), where().real(std::string(kDownload) + "pkg.tgz"),
                         goodFirmwareFiles());
    ASSERT_FALSE(HasFatalFailure());

    int connectorId = 1;
    ProfileFields profile;
    profile.chargingProfileId = 7;
    profile.purpose = kTxDefaultPurpose;
    profile.startSchedule = at(static_cast<time_t>(kWallMs / 1000 - 3600));
    const struct {
        const char* name;
        std::function<OCPP_ERROR_v16()> ask;
    } requests[] = {
        {"TriggerMessage",
         [&] { return service->setTriggerMessage(&connectorId, MessageTrigger_Heartbeat); }},
        {"SetChargingProfile", [&] { return service->setSetChargingProfile(1, profile.build()); }},
        // Last, since once served it resets the station.
        {"Reset", [&] { return service->setReset(true, false); }},
    };
    const auto storedDefaultProfiles = [] {
        return query(kChargingProfileFile,
                     "SELECT chargingProfileId FROM charging_profile_TxDefaultProfile");
    };

    service->downloadTransferDone(0, QStringLiteral("pkg.tgz"));
    EXPECT_TRUE(moduleLogHas("check Firmware File: result=1"));
    ASSERT_EQ(state(), UPDATE_FIRMWARE_v16);
    EXPECT_EQ(service->firmwareJobState(), 7);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.ask(), OCPP_ERROR_v16::BUSYUPDATEFIRMWARE);
    }
    settle();
    EXPECT_EQ(state(), UPDATE_FIRMWARE_v16);
    EXPECT_EQ(job("FirmwareStatus"), "Installing");
    EXPECT_EQ(storedDefaultProfiles(), std::vector<std::string>{});
    size_t seen = 0;
    EXPECT_EQ(deviceCalls(seen, {"setReset"}), std::vector<std::string>{});

    // The device side ends the installation unsuccessfully, without a reboot.
    service->firmwareUpdateFinished(false, false);
    ASSERT_EQ(state(), IDLE_v16);
    EXPECT_EQ(service->firmwareJobState(), 0);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.ask(), OCPP_ERROR_v16::NONE);
    }
    EXPECT_EQ(storedDefaultProfiles(), std::vector<std::string>{"7"});
    EXPECT_TRUE(
        processEventsUntil([&] { return !deviceCalls(seen, {"setReset"}).empty(); }, kWaitMs));
}

// The end of an installation answers the web interface's update, replacing what an earlier
// one left.
TEST_F(FirmwareUpdate, TheEndOfAnInstallationAnswersTheWebInterface) {
    where().writeFile(kWebUpdateAnswer, "left from before, longer than either answer\n");
    for (const bool ok : {true, false, true}) {
        SCOPED_TRACE(ok);
        service->firmwareUpdateFinished(ok, false);
        settle();
        EXPECT_EQ(where().readFile(kWebUpdateAnswer), ok ? "SUCCESS\n" : "FAILED\n");
    }
}

// The web interface's update request: a name that is not a plain file name of the
// firmware folder is refused, the request removed and nothing moved; a reboot request
// goes first and leaves the update request for a later tick; an empty name waits.
TEST_F(FirmwareUpdate, TheWebRequestFilesAreTakenAsTheyMayBe) {
    where().writeFile("/mnt/config/qv/x", "outside");
    for (const std::string& name : {std::string("a;touch X"), std::string("../x"),
                                    std::string(70, 'a'), std::string("pkg.tgz\n\n/etc")}) {
        SCOPED_TRACE(name);
        std::remove(where().real(kWebUpdateAnswer).c_str());
        where().writeFile(kWebUpdate, name);
        service->webPolling();
        settle();
        EXPECT_FALSE(exists(kWebUpdate));
        EXPECT_EQ(where().readFile(kWebUpdateAnswer), "FAILED\n");
        EXPECT_TRUE(exists("/mnt/config/qv/x"));
        EXPECT_FALSE(exists("/mnt/config/ocpp/ftp/x"));
        EXPECT_FALSE(exists("/mnt/config/ocpp/ftp/download/x"));
        EXPECT_EQ(job("FirmwareStatus"), "");
        EXPECT_EQ(state(), IDLE_v16);
    }

    where().writeFile(kWebUpdate, "");
    service->webPolling();
    settle();
    EXPECT_TRUE(exists(kWebUpdate));

    where().writeFile(kWebUpdate, "pkg.tgz\n");
    where().writeFile(kWebReboot, "");
    service->webPolling();
    settle();
    EXPECT_FALSE(exists(kWebReboot));
    EXPECT_TRUE(exists(kWebUpdate));
    EXPECT_EQ(job("FirmwareStatus"), "");
    size_t seen = 0;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const std::vector<std::string> calls = deviceCalls(seen, {"setReset"});
            return !calls.empty();
        },
        kWaitMs));
}

}  // namespace
