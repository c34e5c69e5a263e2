// The central system's requests as the control passes them to the OCPP service.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QPointer>
#include "chargepointcontrol.h"
#include "chargepointloadmanager.h"
#include "chargepointmanager.h"

#include "ocppclockv16.h"
#include "ocpplogv16.h"
#include "ocppservicev16.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "recording_protocol.h"
#include "sandbox.h"
#include "wait_until.h"

namespace {

// A seam whose implementation has the OCPP service object.
class ServingProtocol : public RecordingProtocol {
public:
    // Ignores the requested item, so whatever protocol the manager asks for gets an implementation
    // with a real service object.
    static ProtocolServiceImplement* factory(ProtocolItem) { return new ServingProtocol; }
    QObject* createService(ProtocolItem item, QuovantIndex index,
                           ChargePointService* service) override {
        // A repeated call returns the same object, so there are never two services alive in one
        // implementation.
        if (!object_)
            object_ = new OCPPServiceV16(item, index, service);
        return object_;
    }
    // The facade, its parent, may have deleted it already.
    ~ServingProtocol() override { delete object_.data(); }

private:
    // Becomes null by itself when the parent deletes the object, so the destructor then deletes a
    // null pointer and not the same object a second time.
    QPointer<OCPPServiceV16> object_;
};

// One request of the central system. Both request tests go through the same table: without a
// service object they expect UNKNOWN for each entry, with one they expect the answer in served.
struct Request {
    const char* name;
    std::function<OCPP_ERROR_v16(ChargePointControl&)> call;
    OCPP_ERROR_v16 served;  // the service's answer
};

// The order of the entries matters. Reset comes first because its grace period is what makes the
// later RemoteStartTransaction answer BUSY, and the trace expected on standard error follows this
// sequence too.
std::vector<Request> requests() {
    // The arguments are static because the lambdas run after this function has returned; being
    // static, they also need no capture.
    static char text[] = "x";
    static int number = 1;
    // Zeroed, so it is the start of 1970, which is what makes the ReserveNow entry an expired
    // reservation.
    static timeval when{};
    return {
        // Posted; the reset waits in its grace.
        {"Reset", [](ChargePointControl& c) { return c.setReset_v16(true); }, OCPP_ERROR_v16::NONE},
        // Operative already.
        {"ChangeAvailability",
         [](ChargePointControl& c) { return c.setChargeAvailable_v16(1, true); },
         OCPP_ERROR_v16::NONE},
        {"GetDiagnostics",
         [](ChargePointControl& c) {
             char file[64] = {0};
             return c.setGetDiagnostics_v16(text, &number, &number, &when, &when, file, 0, true);
         },
         OCPP_ERROR_v16::INVALIDDATA},  // "x" is no URL
        {"UpdateFirmware",
         [](ChargePointControl& c) {
             return c.setUpdateFirmware_v16(text, nullptr, nullptr, &when, 0, true);
         },
         OCPP_ERROR_v16::INVALIDDATA},  // "x" is no URL: refused before it is posted
        {"ChangeConfiguration",
         [](ChargePointControl& c) {
             bool reboot = false;
             return c.setChargeConfiguration_v16(text, text, &reboot);
         },
         OCPP_ERROR_v16::NOSERVICE},  // no key "x"
        {"RemoteStartTransaction",
         [](ChargePointControl& c) {
             return c.setRemoteStartTransaction_v16(nullptr, text, nullptr);
         },
         OCPP_ERROR_v16::BUSY},  // no session starts in the reset's grace
        {"RemoteStopTransaction",
         [](ChargePointControl& c) { return c.setRemoteStopTransaction_v16(7); },
         OCPP_ERROR_v16::NOSERVICE},  // no session
        {"CancelReservation", [](ChargePointControl& c) { return c.setCancelReservation_v16(3); },
         OCPP_ERROR_v16::RESERVE_UNMATCHED},  // none held
        {"DataTransfer",
         [](ChargePointControl& c) {
             char answer[501] = {0};
             return c.setDataTransfer_v16(text, text, text, answer);
         },
         OCPP_ERROR_v16::INVALIDVENDORID},
        {"GetConfiguration",
         [](ChargePointControl& c) {
             auto out = std::make_unique<GetConfigurationConfStruct_v16>();
             return c.setGetConfiguration_v16(0, nullptr, out.get());
         },
         OCPP_ERROR_v16::NONE},
        {"ReserveNow",
         [](ChargePointControl& c) { return c.setReserveNow_v16(1, when, text, nullptr, 5); },
         OCPP_ERROR_v16::INVALIDDATA},  // expired long ago
        {"TriggerMessage",
         [](ChargePointControl& c) {
             return c.setTriggerMessage(nullptr, MessageTrigger_Heartbeat);
         },
         OCPP_ERROR_v16::NONE},
        {"ClearChargingProfile",
         [](ChargePointControl& c) {
             return c.setClearChargingProfile(nullptr, nullptr, nullptr, nullptr);
         },
         OCPP_ERROR_v16::NONE},  // no criterion: everything cleared
        {"GetCompositeSchedule",
         [](ChargePointControl& c) {
             auto out = std::make_unique<GetCompositeScheduleConfStruct_v16>();
             return c.setGetCompositeSchedule(1, 60, nullptr, out.get());
         },
         OCPP_ERROR_v16::NONE},
        {"SetChargingProfile without profile",
         [](ChargePointControl& c) { return c.setSetChargingProfile(1, nullptr); },
         OCPP_ERROR_v16::INVALIDDATA},
        {"ClearCache", [](ChargePointControl& c) { return c.setClearCache(); },
         OCPP_ERROR_v16::NONE},
        {"GetLocalListVersion",
         [](ChargePointControl& c) { return c.setGetLocalListVersion(&number); },
         OCPP_ERROR_v16::NONE},
        {"SendLocalList",
         [](ChargePointControl& c) { return c.setSendLocalList(2, 0, nullptr, UpdateType_Full); },
         OCPP_ERROR_v16::NONE},
        {"UnlockConnector", [](ChargePointControl& c) { return c.setUnlockConnector(1); },
         OCPP_ERROR_v16::NOSERVICE},
    };
}

// Holds the manager whose control receives the requests. A test chooses the implementation through
// start() and may delete the manager itself, provided that it then sets the pointer to null.
class RequestTest : public SandboxTest {
protected:
    // The factory and the delay must be set before the manager is built, since its construction
    // creates the protocol side.
    void start(ProtocolService::ImplementationFactory factory) {
        ProtocolService::setImplementationFactory(factory);
        ChargePointControl::setStartDelayMs(0);
        manager = new ChargePointManager;
        // The load manager's role line on standard error comes first.
        ASSERT_TRUE(waitUntil(
            [&] {
                // Waiting for the role means its line is already written when a test begins to
                // capture standard error; otherwise it could land among the expected lines.
                return manager->loadManager()->role() != ChargePointLoadManager::ROLE_UNDECIDED;
            },
            5000));
    }
    void TearDown() override {
        delete manager;
        ProtocolService::setImplementationFactory(nullptr);
        ChargePointControl::setStartDelayMs(1000);
    }
    ChargePointManager* manager = nullptr;
};

// The recorder offers no service object, so the control has nobody to pass a request to and
// answers for itself.
TEST_F(RequestTest, WithoutServiceObjectEveryRequestIsUnknown) {
    start(RecordingProtocol::factory);
    ChargePointControl& control = *manager->control();
    for (const auto& r : requests()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(control), OCPP_ERROR_v16::UNKNOWN);
    }
    EXPECT_FALSE(control.isChargeBoxRegistered());
    EXPECT_FALSE(control.isSendMessageAvailable());
    EXPECT_EQ(control.getOutletIndexByIdentity("CP-1"), 2);
}

TEST_F(RequestTest, EveryRequestReachesTheServiceObject) {
    // The Reset's grace is held while the requests run, so that nothing of the reset
    // writes among them; then the hard reset runs to its end.
    std::mutex mutex;
    // Carries news both ways: the sleeper reports that the grace has begun, and the test reports
    // that it may end. Both flags are read and written under the mutex by the code that waits on
    // them.
    std::condition_variable changed;
    bool held = true;
    bool inGrace = false;
    // Clears the flag under the lock before notifying, so a sleeper about to wait cannot miss it.
    // Calling it again does no harm, and it is called both in the test and at its exit.
    const auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        changed.notify_all();
    };
    // Stands in for the service's sleeping and ignores the length asked for. While held is true a
    // sleeping thread stays here; afterwards further sleeps return at once, so the reset finishes
    // without real waiting.
    OCPPClockV16::setSleeper([&](int64_t) {
        std::unique_lock<std::mutex> lock(mutex);
        inGrace = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    });
    // However the test ends, the service's threads stop before the sleeper goes.
    const auto stop = [&] {
        // The threads must be let go first: deleting the manager while one of them is still held
        // in the sleeper could wait for ever.
        release();
        delete manager;
        // Keeps TearDown from deleting the manager a second time.
        manager = nullptr;
        OCPPClockV16::setSleeper(nullptr);
    };
    // A destructor also runs when an assertion returns from the test early. The object is declared
    // after the mutex, the condition and the flags, so it goes before them, while the sleeper that
    // refers to them may still be running.
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } atExit{stop};
    start(ServingProtocol::factory);
    ChargePointControl& control = *manager->control();
    auto* service = qobject_cast<OCPPServiceV16*>(control.serviceObject());
    ASSERT_NE(service, nullptr);
    testing::internal::CaptureStderr();
    for (const auto& r : requests()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(control), r.served);
        // The service thread takes the reset on before the next request comes.
        if (std::string(r.name) == "Reset") {
            // Without this wait the following requests could overtake the posted reset, and
            // RemoteStartTransaction would not find the grace it needs to answer BUSY.
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return inGrace; })) {
                // FAIL returns from the test, so the capture is ended first; a capture left open
                // would swallow the output of later tests.
                testing::internal::GetCapturedStderr();
                FAIL() << "the reset never began its grace";
            }
        }
    }
    // The card reader's thread opens its device meanwhile and says so on the same stream.
    const auto withoutReaderLines = [](const std::string& text) {
        // Removes whole lines only, one by exact text and two kinds by how they begin, and keeps
        // the rest in order. Lines from the reader's thread can therefore fall anywhere without
        // disturbing the comparison.
        std::istringstream in(text);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line != "openDevice()" && line.rfind("Open ", 0) != 0 &&
                line.rfind("Error on OpenComm", 0) != 0)
                out += line + "\n";
        }
        return out;
    };
    // Compares the complete text, so a request missing from this list, such as GetDiagnostics,
    // must write nothing here, and an extra or reordered line fails the test.
    EXPECT_EQ(withoutReaderLines(testing::internal::GetCapturedStderr()),
              "setChargeConfiguration(x, x)\n"
              // Each refusal reports the remembered status: none yet.
              "in OCPPServiceV16::setRemoteStartTransaction(x)\n"
              "OCPPServiceV16::setChargePointStatus() status=-1 error_code=-1 "
              "(getCurrentStatus=0) charge_point_status=-1\n"
              "in OCPPServiceV16::setRemoteStopTransaction(7)\n"
              "OCPPServiceV16::setChargePointStatus() status=-1 error_code=-1 "
              "(getCurrentStatus=0) charge_point_status=-1\n"
              "setDataTransfer(x, x)\n"
              "setReserveNow(connectorId=1, idTag=x, reservationId5)\n"
              // Without profiles the composite schedule is the charger's maximum.
              "CalculateMaxAmpere(): maxAmpere=320, maxAmpereNoLLM=320, chargingProfileAmpere=-1\n"
              "in OCPPServiceV16::setClearCache()\n"
              "in OCPPServiceV16::setGetLocalListVersion()\n"
              "in OCPPServiceV16::setSendLocalList()\n"
              "in OCPPServiceV16::setUnlockConnector(1)\n");
    // Lets the reset out of its grace. Events are processed while waiting, so work queued for this
    // thread can run until the service reports its final state.
    release();
    EXPECT_TRUE(
        processEventsUntil([&] { return service->getCurrentStatus() == RESET_v16; }, 10000));
}

// The incoming-request log goes through the service's OCPP log, and nowhere without a
// service object.
TEST_F(RequestTest, IncomingRequestLogReachesTheOcppLogOnlyThroughTheService) {
    // Both lambdas below hold this by reference, so giving it a new path later points them at the
    // service's own log.
    std::string file = "/tmp/ocppd.log";
    // A log that does not exist yet reads as empty, so polling may begin before the first line is
    // written.
    auto text = [&] { return root.exists(file) ? root.readFile(file) : std::string(); };
    auto written = [&](const std::string& line) {
        return waitUntil([&] { return text().find(line) != std::string::npos; }, 5000);
    };
    start(RecordingProtocol::factory);
    {
        // The log's receive loop runs on the manager's pool: it ends before the pool.
        OCPPLogV16 log("/tmp/ocppd.log", 5242880, 3);
        ASSERT_TRUE(log.receiving()) << "the OCPP log queue could not be created";
        cp__ResetRequestV16 reset{1};
        manager->control()->printIncomingRequestLog_v16(
            CentralSystemOperation_Reset, CentralSystemLogFormat_Request, "CP-1", &reset, nullptr);
        // Posted after the request's log call, so once the marker is in the file an INCOMING line
        // would have been there as well. Its absence is then a result and not a matter of timing.
        OCPPLogV16::postLog(6, LogEvent_Debug, "marker");
        ASSERT_TRUE(written("<info> marker\n")) << text();
        EXPECT_EQ(text().find("INCOMING"), std::string::npos);
    }
    // start() overwrites the pointer, so the first manager has to be gone before the second is
    // built.
    delete manager;
    manager = nullptr;

    // The service writes its own OCPP log.
    start(ServingProtocol::factory);
    file = "/mnt/config/ocpp/log/ocppd.log";
    ASSERT_NE(OCPPLogV16::instance(), nullptr);
    ASSERT_TRUE(OCPPLogV16::instance()->receiving());
    int result = 20;
    cp__ChangeAvailabilityResponseV16 answer{2};
    // The response's status 2 is printed by its name, Scheduled, and the separate result 20 as the
    // error number.
    manager->control()->printIncomingRequestLog_v16(CentralSystemOperation_ChangeAvailability,
                                                    CentralSystemLogFormat_Response, "CP-1",
                                                    &answer, &result);
    EXPECT_TRUE(
        written("[ChangeAvailability] : <info> RESPONSE (\"status\":Scheduled,\"error\":20)\n"))
        << text();
}

}  // namespace
