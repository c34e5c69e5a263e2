// The diagnostics job of the service object in process: what a GetDiagnostics request
// stores and answers, the rule by which an upload tick makes an attempt or ends the job,
// which stored jobs resume, a failed build and a request while an upload runs. lftp and tar
// are not in the root: a build or an upload that starts fails.
#include <sys/time.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace {

constexpr const char* kUploads = "/mnt/config/ocpp/ftp/upload";
constexpr auto kNone = OCPP_ERROR_v16::NONE;
constexpr auto kInvalid = OCPP_ERROR_v16::INVALIDDATA;
const char* const kRows[] = {
    "DiagnosticsLocation",  "DiagnosticsRetries",  "DiagnosticsRetryInterval",
    "DiagnosticsStartTime", "DiagnosticsStopTime", "DiagnosticsUploadCounter",
    "DiagnosticsFileName",  "DiagnosticsFlags",
};

class GetDiagnosticsService : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        makeService(false);
    }

    // The eight rows as held, "name=value" lines in row order.
    std::string job() {
        std::string out;
        for (const char* row : kRows)
            out += std::string(row) + "=" + text(kDynamicTable, row) + "\n";
        return out;
    }
    static std::string emptyJob() {
        std::string out;
        for (const char* row : kRows)
            out += std::string(row) + "=\n";
        return out;
    }
    // A job as an earlier request or run left it, with its archive built.
    void storeJob(const char* retries, const char* counter, const char* name = "diagn_old.tgz") {
        store(kDynamicTable, "DiagnosticsLocation", "ftp://127.0.0.1:9/logs/");
        store(kDynamicTable, "DiagnosticsRetries", retries);
        store(kDynamicTable, "DiagnosticsRetryInterval", "60");
        store(kDynamicTable, "DiagnosticsUploadCounter", counter);
        store(kDynamicTable, "DiagnosticsFileName", name);
        store(kDynamicTable, "DiagnosticsFlags", "0");
        root.writeFile(std::string(kUploads) + "/" + name, "archive");
    }
    bool archived(const char* name = "diagn_old.tgz") {
        return root.exists(std::string(kUploads) + "/" + name);
    }
    OCPP_ERROR_v16 request(const char* location, char (&fileName)[64], int* retries = nullptr,
                           int* interval = nullptr, timeval* start = nullptr,
                           timeval* stop = nullptr) {
        std::string copy = location;
        std::fill(std::begin(fileName), std::end(fileName), '\0');
        return service->setGetDiagnostics(copy.data(), retries, interval, start, stop, fileName, 0,
                                          true);
    }
};

// The rows of a new job, in the forms stored: the credentials put in and encoded when the
// location has no user part and both keys are set, the defaults for retries and interval
// that are absent or not above 0, an absent time as an open end, times as UTC texts, and
// the answer's name with the parts the location selects.
TEST_F(GetDiagnosticsService, RequestStoresTheJobItAnswers) {
    timeval start{1577836800, 0};      // 2020-01-01T00:00:00Z
    timeval stop{1577836801, 500000};  // 1.5 s later
    int five = 5, sixty = 60, zero = 0, negative = -5;
    struct Case {
        const char* name;
        const char* location;
        const char* user;
        const char* password;
        int* retries;
        int* interval;
        timeval* start;
        timeval* stop;
        const char* stored;
        const char* storedRetries;
        const char* storedInterval;
        const char* startText;
        const char* stopText;
        const char* flags;
        const char* suffix;
    } cases[] = {
        {"defaults, open window, credentials encoded", "ftp://10.0.0.1/logs/diag_ca", "u", "p@ss",
         nullptr, nullptr, nullptr, nullptr, "ftp://u:p%40ss@10.0.0.1/logs/diag_ca", "3", "300", "",
         "", "3", "_ac.tgz"},
        {"given values, a user part kept", "ftp://me:pw@10.0.0.1:2121/up/", "u", "p", &five, &sixty,
         &start, &stop, "ftp://me:pw@10.0.0.1:2121/up/", "5", "60", "2020-01-01T00:00:00.000",
         "2020-01-01T00:00:01.500", "0", "_acd.tgz"},
        {"one key empty puts nothing in", "ftp://10.0.0.1/x/", "u", "", &zero, &negative, nullptr,
         &stop, "ftp://10.0.0.1/x/", "3", "300", "", "2020-01-01T00:00:01.500", "0", "_acd.tgz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(kConfigurationTable, "FTPUserName", c.user);
        store(kConfigurationTable, "FTPPassword", c.password);
        char fileName[64];
        ASSERT_EQ(request(c.location, fileName, c.retries, c.interval, c.start, c.stop), kNone);
        EXPECT_TRUE(
            std::regex_match(fileName, std::regex(std::string(R"(diagn\d{8}T\d{4})") + c.suffix)))
            << fileName;
        EXPECT_EQ(job(), std::string("DiagnosticsLocation=") + c.stored + "\nDiagnosticsRetries=" +
                             c.storedRetries + "\nDiagnosticsRetryInterval=" + c.storedInterval +
                             "\nDiagnosticsStartTime=" + c.startText +
                             "\nDiagnosticsStopTime=" + c.stopText +
                             "\nDiagnosticsUploadCounter=0\nDiagnosticsFileName=" + fileName +
                             "\nDiagnosticsFlags=" + c.flags + "\n");
    }
}

// An empty location is refused and leaves the stored job; a location that gives no host
// is refused, answers no name and drops the stored job with its archive.
TEST_F(GetDiagnosticsService, UnusableLocationIsRefused) {
    storeJob("3", "1");
    const std::string stored = job();
    char fileName[64];
    EXPECT_EQ(request("", fileName), kInvalid);
    EXPECT_EQ(job(), stored);
    EXPECT_TRUE(archived());
    for (const char* location : {"ftp:///no/host/", "ftp://u:p@/no/host/", "no-url/diag"}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(request(location, fileName), kInvalid);
        EXPECT_STREQ(fileName, "");
        EXPECT_EQ(job(), emptyJob());
        EXPECT_FALSE(archived());
        storeJob("3", "1");
    }
}

// With the link down a tick that may still try makes no attempt and changes nothing; one
// whose attempts are used up ends the job and removes the archive. -1 tries without end;
// a counter of 0 always allows the first upload.
TEST_F(GetDiagnosticsService, UploadTickEndsTheJobOnlyWhenItsAttemptsAreUsedUp) {
    struct Case {
        const char* retries;
        const char* counter;
        bool ends;
    } cases[] = {
        {"0", "0", false}, {"0", "1", true}, {"-2", "1", true}, {"-1", "9", false},
        {"3", "2", false}, {"3", "3", true}, {"3", "4", true},  {"1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("retries ") + c.retries + ", counter " + c.counter);
        storeJob(c.retries, c.counter);
        const std::string stored = job();
        service->uploadDiagnostics();
        EXPECT_EQ(job(), c.ends ? emptyJob() : stored);
        EXPECT_EQ(archived(), !c.ends);
    }
}

// After a restart a stored job resumes while attempts are left (retries -1 whatever its
// counter); its archive built already, the upload timer runs at once.
TEST_F(GetDiagnosticsService, StoredJobResumesWhileAttemptsAreLeft) {
    service->updateNetworkConnectStatus(NETWORK_UP);
    struct Case {
        const char* retries;
        const char* counter;
        bool resumed;
    } cases[] = {
        {"-1", "7", true},
        {"3", "2", true},
        {"3", "3", false},
        {"2", "5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("retries ") + c.retries + ", counter " + c.counter);
        storeJob(c.retries, c.counter);
        service->resumeGetDiagnostics();
        EXPECT_EQ(service->isTimerActive(OCPPServiceV16::TIMER_UPLOAD_DIAGNOSTICS), c.resumed);
        EXPECT_TRUE(archived());
        service->startUploadDiagnosticsTimer(false);
    }
    store(kDynamicTable, "DiagnosticsLocation", "");
    service->resumeGetDiagnostics();
    EXPECT_FALSE(service->isTimerActive(OCPPServiceV16::TIMER_UPLOAD_DIAGNOSTICS));
}

// An archive that could not be built ends the job and starts no upload.
TEST_F(GetDiagnosticsService, FailedBuildEndsTheJob) {
    service->updateNetworkConnectStatus(NETWORK_UP);
    storeJob("3", "0");
    service->createDiagnosticsFileDone(2);
    EXPECT_EQ(job(), emptyJob());
    EXPECT_FALSE(archived());
    EXPECT_FALSE(service->isTimerActive(OCPPServiceV16::TIMER_UPLOAD_DIAGNOSTICS));
}

// While an upload runs a new request is refused and the job stays; once that attempt has
// ended the request is taken and replaces the job, whose archive goes.
TEST_F(GetDiagnosticsService, RequestWhileUploadingIsRefused) {
    service->updateNetworkConnectStatus(NETWORK_UP);
    storeJob("3", "0");
    service->uploadDiagnostics();
    const std::string uploading = job();
    EXPECT_NE(uploading.find("DiagnosticsUploadCounter=1\n"), std::string::npos) << uploading;
    char fileName[64];
    EXPECT_EQ(request("ftp://10.0.0.2/new/", fileName), OCPP_ERROR_v16::BUSY);
    EXPECT_STREQ(fileName, "");
    EXPECT_EQ(job(), uploading);

    ASSERT_TRUE(processEventsUntil(
        [&] { return request("ftp://10.0.0.2/new/", fileName) == kNone; }, 20000));
    EXPECT_EQ(text(kDynamicTable, "DiagnosticsFileName"), fileName);
    EXPECT_EQ(text(kDynamicTable, "DiagnosticsUploadCounter"), "0");
    EXPECT_FALSE(archived());
}

// A request that comes while the boot resumes the stored job (the request on the
// connection's thread, the resume on the service thread's) is stored whole: the resume
// never takes the job being written for a broken one and empties it.
TEST_F(GetDiagnosticsService, RequestWhileTheBootResumesIsStoredWhole) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        service->clearDiagnosticsStatus();
        std::atomic<bool> requesting{true};
        std::thread boot([&] {
            while (requesting)
                service->resumeGetDiagnostics();
        });
        char fileName[64];
        const OCPP_ERROR_v16 result = request("ftp://10.0.0.2/new/", fileName);
        requesting = false;
        boot.join();
        ASSERT_EQ(result, kNone);
        EXPECT_EQ(text(kDynamicTable, "DiagnosticsLocation"), "ftp://10.0.0.2/new/");
        EXPECT_EQ(text(kDynamicTable, "DiagnosticsRetries"), "3");
        EXPECT_EQ(text(kDynamicTable, "DiagnosticsFileName"), fileName);
    }
}

}  // namespace
