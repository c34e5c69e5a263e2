// Command posting: the record each poster queues on the client thread and on the service
// thread (texts bounded and terminated, null pointers empty or 0), the client queue's bound
// of 50, and posting from several threads at once.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_thread_support.h"
#include "ocppclientthreadv16.h"
#include "ocppservicethreadv16.h"
#include "postmessagev16.h"
#include "qt_test_app.h"
#include "qv_string.h"
#include "wait_until.h"

namespace {

// Taking the array by reference makes the compiler supply N, so a plain pointer does not compile
// here. strnlen stops at N, so a field without a terminator gives N instead of a read past its
// end.
template <size_t N>
size_t length(const char (&field)[N]) {
    return strnlen(field, N);
}

// One poster: what it posts, the command it must queue and the fields to check.
template <class Record>
struct PosterCase {
    // Put into the trace by the loops below, so a failed expectation tells which case it belongs
    // to.
    const char* name;
    // The lambdas capture the test's locals by reference, so a case must not outlive the test body
    // that built it.
    std::function<void()> post;
    int command;
    // May be nullptr for a command that carries no fields. That leaves the std::function empty,
    // and calling an empty one throws, so the loops test it first.
    std::function<void(const Record&)> check;
};

// A client thread without transport or service, held busy so that posted records stay
// in its queue.
class ClientPosting : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no case looks at the queue of
    // a thread that is not held.
    void SetUp() override { ASSERT_TRUE(hold.held()); }
    // The newest record sits at the back. With nothing queued a value-initialized record is
    // returned, since back() on an empty vector is undefined.
    ClientThreadData_v16 last() {
        const std::vector<ClientThreadData_v16> queued = thread.pending();
        return queued.empty() ? ClientThreadData_v16{} : queued.back();
    }

    PostMessageV16 post;
    OCPPClientThreadV16 thread{PROTOCOL_NONE, 1, nullptr};
    // Has to stay below thread: members are destroyed in reverse order, so the hold goes while the
    // thread it points to still exists.
    ClientThreadHold hold{&thread};
};

TEST_F(ClientPosting, EachPosterQueuesItsCommandAndFields) {
    // Each text is longer than what a record keeps of it: 60 characters against 50, 300 against
    // 255, 31000 against 30719.
    const std::string longInfo(60, 'i'), longVendor(300, 'v'), longData(31000, 'd');
    BootNotificationReqStruct_v16 boot{};
    qv_copy_field(boot.chargePointVendor, "Quovant");
    qv_copy_field(boot.meterType, "QV-METER");
    // Both parts are non-zero, so a poster that dropped the microseconds would show.
    const timeval stamp{1700000000, 250000};
    const PosterCase<ClientThreadData_v16> cases[] = {
        {"Authorize", [&] { post.postSendAuthorize(&thread, 31000, 1, "TAG-1", 7); }, 0,
         [](const ClientThreadData_v16& r) {
             // The four arguments have different values, so one stored in another's field is
             // noticed.
             EXPECT_EQ(r.integerArgument, 31000);
             EXPECT_EQ(r.authorizeConnector, 1);
             EXPECT_EQ(r.idTag, "TAG-1");
             EXPECT_EQ(r.authorizeSequence, 7u);
         }},
        {"BootNotification", [&] { post.postSendBootNotification(&thread, boot, true); }, 1,
         [&](const ClientThreadData_v16& r) {
             // Compares the whole struct byte by byte, including what follows each text's
             // terminator. The value-initialized boot gives those unused bytes a known content.
             EXPECT_EQ(std::memcmp(&r.bootRequest, &boot, sizeof boot), 0);
             EXPECT_TRUE(r.force);
         }},
        {"DiagnosticsStatusNotification",
         [&] { post.postSendDiagnosticsStatusNotification(&thread, DiagnosticsStatus_Uploading); },
         2, [](const ClientThreadData_v16& r) { EXPECT_EQ(r.diagnosticsStatus, 3); }},
        {"FirmwareStatusNotification",
         [&] { post.postSendFirmwareStatusNotification(&thread, FirmwareStatus_Installed); }, 3,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.firmwareStatus, 5); }},
        {"Heartbeat", [&] { post.postHeartbeat(&thread); }, 4, nullptr},
        {"TransactionMessage", [&] { post.postSendTransactionRelatedMessage(&thread); }, 6,
         nullptr},
        {"StatusNotificationLongTexts",
         [&] {
             // longInfo serves for both the info and the vendor error code. The connector, error
             // code and status are 1, 7 and 8, so no two of them can be mixed up unseen.
             post.postSendStatusNotification(&thread, 1, 7, longInfo.c_str(), 8, stamp,
                                             longVendor.c_str(), longInfo.c_str());
         },
         7,
         [&](const ClientThreadData_v16& r) {
             const StatusNotificationReqStruct_v16& s = r.statusRequest;
             EXPECT_EQ(s.connectorId, 1);
             EXPECT_EQ(s.errorCode, 7);
             EXPECT_EQ(s.status, 8);
             EXPECT_EQ(s.timestamp.tv_sec, stamp.tv_sec);
             EXPECT_EQ(s.timestamp.tv_usec, stamp.tv_usec);
             // The std::string is built up to the first terminator, so it equals the 50-character
             // prefix only if the text was cut there and a terminator follows directly.
             EXPECT_EQ(std::string(s.info), longInfo.substr(0, 50));
             EXPECT_EQ(std::string(s.vendorId), longVendor.substr(0, 255));
             EXPECT_EQ(std::string(s.vendorErrorCode), longInfo.substr(0, 50));
         }},
        {"StatusNotificationNullTexts",
         [&] {
             // All three texts are null at once, and the poster still has to queue the command,
             // with each text empty.
             post.postSendStatusNotification(&thread, 1, 6, nullptr, 0, stamp, nullptr, nullptr);
         },
         7,
         [](const ClientThreadData_v16& r) {
             // A length of 0 means the field's first byte is already the terminator.
             EXPECT_EQ(length(r.statusRequest.info), 0u);
             EXPECT_EQ(length(r.statusRequest.vendorId), 0u);
             EXPECT_EQ(length(r.statusRequest.vendorErrorCode), 0u);
         }},
        {"DataTransferLongTexts",
         [&] {
             post.postSendDataTransfer(&thread, longVendor.c_str(), longInfo.c_str(),
                                       longData.c_str());
         },
         9,
         [&](const ClientThreadData_v16& r) {
             const DataTransferReqStruct_v16& d = r.dataTransferRequest;
             EXPECT_EQ(std::string(d.vendorId), longVendor.substr(0, 255));
             EXPECT_EQ(std::string(d.messageId), longInfo.substr(0, 50));
             // Only the length is compared: of the 31000 characters posted, the last 281 are cut.
             EXPECT_EQ(length(d.data), 30719u);
         }},
        {"DataTransferNullTexts",
         [&] { post.postSendDataTransfer(&thread, "com.example", nullptr, nullptr); }, 9,
         [](const ClientThreadData_v16& r) {
             // The vendor id must arrive although the two arguments after it are null: one missing
             // text does not empty the others.
             EXPECT_STREQ(r.dataTransferRequest.vendorId, "com.example");
             EXPECT_EQ(length(r.dataTransferRequest.messageId), 0u);
             EXPECT_EQ(length(r.dataTransferRequest.data), 0u);
         }},
        {"PingInterval", [&] { post.postSetPingInterval(&thread, 30000); }, 10,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.pingInterval, 30000); }},
        {"HttpSecure", [&] { post.postSetHttpSecure(&thread, true); }, 11,
         [](const ClientThreadData_v16& r) { EXPECT_TRUE(r.secure); }},
        {"UserId", [&] { post.postSetAuthenticationUserId(&thread, "user-1"); }, 12,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.userId, "user-1"); }},
        {"Password", [&] { post.postSetAuthenticationPassword(&thread, "secret"); }, 13,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.password, "secret"); }},
        {"Header", [&] { post.postSetHeader(&thread, 2, "CP-1"); }, 14,
         [](const ClientThreadData_v16& r) {
             EXPECT_EQ(r.headerItem, 2);
             EXPECT_EQ(r.headerValue, "CP-1");
         }},
        {"PDUTimeout", [&] { post.postSetPDUTimeout(&thread, 45000); }, 15,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.pduTimeout, 45000); }},
        {"NetworkStatus", [&] { post.postNetworkStatusChanged(&thread, NETWORK_UP); }, 16,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.networkStatus, 1); }},
        {"WebSocketState", [&] { post.postGetWebSocketState(&thread); }, 17, nullptr},
        {"CheckNetworkState", [&] { post.postCheckNetworkState(&thread, 1700000000); }, 18,
         [](const ClientThreadData_v16& r) { EXPECT_EQ(r.integerArgument, 1700000000); }},
    };
    // Each record is read back right after its post, while it is still the newest. The cases are
    // fewer than the queue's bound of 50, so none pushes out another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.post();
        const ClientThreadData_v16 r = last();
        EXPECT_EQ(r.command, c.command);
        if (c.check)
            c.check(r);
    }
    // A null thread is answered with 0 and not dereferenced.
    EXPECT_EQ(post.postHeartbeat(nullptr), 0);
}

TEST_F(ClientPosting, KeepsTheNewestFiftyInOrder) {
    // One post more than the queue holds, numbered from 1 so that the record dropped can be told
    // from the ones kept.
    for (int i = 1; i <= 51; ++i)
        post.postCheckNetworkState(&thread, i);
    const std::vector<ClientThreadData_v16> queued = thread.pending();
    // Fatal, because the loop below indexes 50 elements.
    ASSERT_EQ(queued.size(), 50u);
    // Post 1 was dropped, so position 0 holds 2 and position 49 holds 51.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(queued[i].integerArgument, i + 2) << i;
}

// Four threads posting at once: every record arrives, each thread's in its own order.
TEST_F(ClientPosting, SeveralThreadsPostAtOnce) {
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value: the loop goes on changing it while the threads already started
        // still read it. Each value posted carries its thread and its place, so thread 2's sixth
        // post (i = 5) is 205.
        posters.emplace_back([this, t] {
            for (int i = 0; i < 12; ++i)
                post.postCheckNetworkState(&thread, t * 100 + i);
        });
    }
    // All posters must be over before the queue is read, and destroying a std::thread that is
    // still joinable ends the process.
    for (std::thread& p : posters)
        p.join();
    const std::vector<ClientThreadData_v16> queued = thread.pending();
    // 4 threads with 12 posts each make 48, below the bound of 50, so a missing record was lost
    // and not pushed out.
    ASSERT_EQ(queued.size(), 48u);
    // The next place expected from each thread. Records of different threads may interleave in any
    // way; only the order within one thread is checked.
    int next[4] = {0, 0, 0, 0};
    for (const ClientThreadData_v16& r : queued) {
        const int t = r.integerArgument / 100;
        // t indexes next, so a value out of range must end the test before the array is touched.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 4);
        // For 205 the remainder is 5, which must equal next[2] before it moves on to 6.
        EXPECT_EQ(r.integerArgument % 100, next[t]++);
    }
}

// ---- Service thread ----

class ServicePosting : public ::testing::Test {
protected:
    // The records the service thread ran, waiting until count have.
    std::vector<ServiceThreadData_v16> ran(size_t count) {
        // Not an ASSERT, whose plain return does not compile in a function that returns a value.
        // After a timeout the records so far are returned, and the caller's size check ends the
        // test.
        EXPECT_TRUE(waitUntil(
            [&] {
                // Locked anew for each look and freed on return, so the service thread can add
                // records between looks.
                std::lock_guard<std::mutex> lock(mutex);
                return records.size() >= count;
            },
            10000));
        // The copy is made under the lock, because the service thread may still be appending.
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    // The mutex and the records stand before thread, so they are built before its callback can run
    // and destroyed only after the thread object is gone.
    std::mutex mutex;
    std::vector<ServiceThreadData_v16> records;
    PostMessageV16 post;
    // Called with each record the service thread takes up. It stores a copy, so the checks do not
    // depend on the lifetime of r.
    OCPPServiceThreadV16 thread{[this](ServiceThreadData_v16& r) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
    }};
};

TEST_F(ServicePosting, EachPosterQueuesItsCommandAndFields) {
    // Again longer than what is kept: 1100 against 1024, 600 against 500, 25 against 20.
    const std::string longLocation(1100, 'l'), longValue(600, 'v'), longTag(25, 't');
    int interval = 60;
    timeval date{1700000000, 5};
    const PosterCase<ServiceThreadData_v16> cases[] = {
        {"ServiceReady", [&] { post.postServiceReady(&thread); }, 0, nullptr},
        {"ChargingReady", [&] { post.postChargingReady(&thread); }, 1, nullptr},
        {"UnlockConnector", [&] { post.postUnlockConnector(&thread, 1, 2); }, 2,
         [](const ServiceThreadData_v16& r) {
             EXPECT_EQ(r.connector, 1);
             EXPECT_EQ(r.terminateReason, 2);
         }},
        {"Reset", [&] { post.postReset(&thread, 1, true); }, 3,
         [](const ServiceThreadData_v16& r) {
             EXPECT_EQ(r.resetType, 1);
             // The bool is stored as a number, true as 1.
             EXPECT_EQ(r.resetFlag, 1);
         }},
        {"ChangeAvailability", [&] { post.postChangeAvailability(&thread); }, 4, nullptr},
        {"RetrieveFirmwareLongLocation",
         [&] {
             // Retries is null while the interval and date point to locals: the null one must
             // become 0 without disturbing the other two.
             post.postRetrieveFirmware(&thread, longLocation.c_str(), nullptr, &interval, &date, 3,
                                       true);
         },
         5,
         [&](const ServiceThreadData_v16& r) {
             EXPECT_EQ(std::string(r.location), longLocation.substr(0, 1024));
             EXPECT_EQ(r.retries, 0);
             EXPECT_EQ(r.retryInterval, 60);
             EXPECT_EQ(r.retrieveDate.tv_sec, 1700000000);
             EXPECT_EQ(r.retrieveDate.tv_usec, 5);
             EXPECT_EQ(r.firmwareCounter, 3);
             EXPECT_EQ(r.newJob, 1);
         }},
        {"RetrieveFirmwareNulls",
         [&] { post.postRetrieveFirmware(&thread, nullptr, nullptr, nullptr, nullptr, 0, false); },
         5,
         [](const ServiceThreadData_v16& r) {
             // With every pointer null the location is empty and the numbers are 0; none of them
             // is dereferenced.
             EXPECT_EQ(length(r.location), 0u);
             EXPECT_EQ(r.retryInterval, 0);
             EXPECT_EQ(r.retrieveDate.tv_sec, 0);
         }},
        {"ChargeConfiguration", [&] { post.postChargeConfiguration(&thread, 4, 47, "600"); }, 6,
         [](const ServiceThreadData_v16& r) {
             EXPECT_EQ(r.propertyTable, 4);
             EXPECT_EQ(r.propertyKey, 47);
             EXPECT_STREQ(r.propertyValue, "600");
         }},
        {"ChargeConfigurationLongValue",
         [&] { post.postChargeConfiguration(&thread, 4, 47, longValue.c_str()); }, 6,
         [&](const ServiceThreadData_v16& r) {
             EXPECT_EQ(std::string(r.propertyValue), longValue.substr(0, 500));
         }},
        {"ChargeConfigurationNull", [&] { post.postChargeConfiguration(&thread, 2, 11, nullptr); },
         6, [](const ServiceThreadData_v16& r) { EXPECT_EQ(length(r.propertyValue), 0u); }},
        {"RemoteStartLongIdTag",
         [&] { post.postRemoteStartTransaction(&thread, 1, longTag.c_str(), 7); }, 7,
         [&](const ServiceThreadData_v16& r) {
             EXPECT_EQ(r.sessionConnector, 1);
             // Of the 25 characters 20 remain, with a terminator right behind them.
             EXPECT_EQ(std::string(r.sessionIdTag), longTag.substr(0, 20));
             EXPECT_EQ(r.sessionReason, 7);
         }},
        {"RemoteStopNullIdTag", [&] { post.postRemoteStopTransaction(&thread, 1, nullptr, 3); }, 8,
         [](const ServiceThreadData_v16& r) { EXPECT_EQ(length(r.sessionIdTag), 0u); }},
        {"ChargingResponse", [&] { post.postChargingResponse(&thread, 1, 1, true, false); }, 9,
         [](const ServiceThreadData_v16& r) {
             EXPECT_EQ(r.chargingMode, 1);
             EXPECT_EQ(r.responseConnector, 1);
             EXPECT_EQ(r.responseFlag1, 1);
             // The two flags are posted as true and false, so swapping them would fail both
             // checks.
             EXPECT_EQ(r.responseFlag2, 0);
         }},
        {"ControlBoardBoot", [&] { post.postControlBoardBoot(&thread); }, 10, nullptr},
        {"ReserveConnector",
         [&] { post.postReserveConnector(&thread, 1, date, longTag.c_str(), nullptr, 42); }, 11,
         [&](const ServiceThreadData_v16& r) {
             // The idTag is cut to 20 characters while the null parent idTag beside it stays
             // empty.
             EXPECT_EQ(r.reservationConnector, 1);
             EXPECT_EQ(r.reservationExpiry.tv_sec, 1700000000);
             EXPECT_EQ(std::string(r.reservationIdTag), longTag.substr(0, 20));
             EXPECT_EQ(length(r.reservationParentIdTag), 0u);
             EXPECT_EQ(r.reservationId, 42);
         }},
        {"CancelReservation", [&] { post.postCancelReservation(&thread); }, 12, nullptr},
    };
    // Unlike the client's cases, these are all posted first and checked afterwards, since the
    // running service thread takes the records itself. Matching them by index relies on it running
    // them in the order posted.
    for (const auto& c : cases)
        c.post();
    const std::vector<ServiceThreadData_v16> seen = ran(std::size(cases));
    // Keeps the loop from indexing past cases, and also fails if more records were run than were
    // posted.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(seen[i].command, cases[i].command);
        if (cases[i].check)
            cases[i].check(seen[i]);
    }
}

}  // namespace
