// The transfer manager with its two worker threads, the real lftp and FTP servers: each
// job gets one done signal with its file name, in the order of the jobs; failures are
// non-zero; destroying the manager ends a running lftp and both threads at once.
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "qt_test_app.h"
#include "test_transfer_fixture.h"
#include "transfermanagerv16.h"
#include "wait_until.h"

namespace {

// This is an upper limit for one wait, not a delay: a wait ends as soon as its condition holds, so
// only a failing test takes the full minute.
constexpr int kReportWaitMs = 60000;

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries counts the live threads, the main one included.
int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// One done signal as the test received it. The direction tells which of the two signals fired, and
// a result of 0 means success.
struct Report {
    std::string direction;
    int result;
    std::string name;
};

class TransferManagerTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so this check is what stops
        // the set-up before a manager is started on a broken fixture.
        ASSERT_FALSE(HasFatalFailure());
        manager = std::make_unique<TransferManagerV16>();
        QObject::connect(manager.get(), &TransferManagerV16::uploadTransferDone,
                         [this](int r, QString name) {
                             reports.push_back({"upload", r, name.toStdString()});
                         });
        QObject::connect(manager.get(), &TransferManagerV16::downloadTransferDone,
                         [this](int r, QString name) {
                             reports.push_back({"download", r, name.toStdString()});
                         });
    }
    void TearDown() override {
        // The manager goes first so that no transfer outlives what the base fixture provides. It
        // also has to go before the members do: reports is declared after manager and would be
        // destroyed earlier, while the connected lambdas still append to it.
        manager.reset();
        TransferTest::TearDown();
    }

    // The fields are filled by position. A download leaves the file empty, since its name comes
    // from the end of the URL; an upload names an archive in the uploads folder.
    TransferQueueData_v16 job(const std::string& location, const std::string& file = "") {
        return {kBase, QString::fromStdString(file), QString::fromStdString(location), kDebugLog,
                kPidFile};
    }
    // Waits for the next report.
    Report next() {
        // A report that arrived before the call is handed out at once. On a timeout nothing is
        // counted as taken, and the direction "none" matches neither "upload" nor "download", so
        // the 0 beside it cannot pass for a success.
        const size_t seen = taken;
        if (!processEventsUntil([&] { return reports.size() > seen; }, kReportWaitMs))
            return {"none", 0, ""};
        return reports[taken++];
    }

    std::unique_ptr<TransferManagerV16> manager;
    std::vector<Report> reports;
    // Number of reports already handed out by next(). When it equals reports.size(), no signal
    // came beyond those the test asked for.
    size_t taken = 0;
};

TEST_F(TransferManagerTest, FailuresAreNonZeroWithTheirFileName) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    serve("/fw/pkg.tgz", "package");
    root.writeFile(std::string(kUploads) + "/diag.tgz", "archive");
    struct Case {
        const char* name;
        TransferManagerV16::TransferManagerItem item;
        std::string location;
        std::string file;      // upload only
        std::string reported;  // file name in the done signal
        // Whether the job gets as far as starting lftp, which is judged by the debug log existing
        // afterwards.
        bool lftpRuns;
    } cases[] = {
        {"download that works", TransferManagerV16::DOWNLOAD, url("/fw/pkg.tgz"), "", "pkg.tgz",
         true},
        {"login refused", TransferManagerV16::DOWNLOAD, url("/fw/pkg.tgz", kUser, "wrong"), "",
         "pkg.tgz", true},
        {"file missing", TransferManagerV16::DOWNLOAD, url("/fw/missing.tgz"), "", "missing.tgz",
         true},
        {"nothing listening", TransferManagerV16::DOWNLOAD,
         url("/fw/pkg.tgz", kUser, kPassword, kPort + 50), "", "pkg.tgz", true},
        {"download URL ending in '/'", TransferManagerV16::DOWNLOAD, url("/fw/"), "", "", false},
        {"download URL with nothing after the host", TransferManagerV16::DOWNLOAD, url(""), "", "",
         false},
        {"download URL without scheme", TransferManagerV16::DOWNLOAD, "127.0.0.1/fw/pkg.tgz", "",
         "", false},
        {"upload URL without path", TransferManagerV16::UPLOAD, url(""), "diag.tgz", "diag.tgz",
         false},
        {"upload of a missing archive", TransferManagerV16::UPLOAD, url("/up/"), "absent.tgz",
         "absent.tgz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves both a log and a package behind. Without removing them, a later
        // refused job would seem to have run lftp, and a failed download would seem to have
        // delivered its file.
        std::filesystem::remove(root.real(kDebugLog));
        std::filesystem::remove(root.real(std::string(kDownloads) + "/pkg.tgz"));
        manager->enqueue(c.item, job(c.location, c.file));
        const Report r = next();
        EXPECT_EQ(r.direction, c.item == TransferManagerV16::UPLOAD ? "upload" : "download");
        EXPECT_EQ(r.name, c.reported);
        // This compares pointers, not text, and holds only for the first row, so the working
        // download has to stay first in the table.
        if (c.name == cases[0].name) {
            EXPECT_EQ(r.result, 0) << root.readFile(kDebugLog);
            EXPECT_EQ(root.readFile(std::string(kDownloads) + "/pkg.tgz"), "package");
        } else {
            EXPECT_NE(r.result, 0);
            EXPECT_FALSE(root.exists(std::string(kDownloads) + "/pkg.tgz"));
        }
        EXPECT_EQ(root.exists(kDebugLog), c.lftpRuns);
    }
    // Another item is ignored.
    manager->enqueue(static_cast<TransferManagerV16::TransferManagerItem>(2),
                     job(url("/fw/pkg.tgz")));
    // The valid download queued behind the ignored item acts as a marker: its success must be the
    // next report, and after one more round of events nothing else may have arrived.
    manager->enqueue(TransferManagerV16::DOWNLOAD, job(url("/fw/pkg.tgz")));
    EXPECT_EQ(next().result, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), taken);
}

// lftp that dies by a signal (here a stand-in that kills itself) is a failure in both
// directions, whatever the pid file command would have returned.
TEST_F(TransferManagerTest, LftpEndedBySignalFails) {
    const std::string lftp = root.real("/usr/bin/lftp");
    std::filesystem::remove(lftp);  // the link to the real one: never write through it
    // In the script $$ is the shell's own pid, so the process started as lftp is the one that
    // dies. SIGKILL cannot be caught, which leaves no exit code to report.
    root.writeFile("/usr/bin/lftp", "#!/bin/sh\nkill -KILL $$\n");
    std::filesystem::permissions(lftp, std::filesystem::perms::owner_all);
    root.writeFile(std::string(kUploads) + "/diag.tgz", "archive");
    manager->enqueue(TransferManagerV16::DOWNLOAD, job(url("/fw/pkg.tgz")));
    manager->enqueue(TransferManagerV16::UPLOAD, job(url("/up/"), "diag.tgz"));
    // The two directions may finish in either order, so the reports are sorted by direction, which
    // puts "download" before "upload".
    std::vector<Report> got = {next(), next()};
    std::sort(got.begin(), got.end(),
              [](const Report& a, const Report& b) { return a.direction < b.direction; });
    EXPECT_EQ(got[0].direction, "download");
    EXPECT_NE(got[0].result, 0);
    EXPECT_EQ(got[0].name, "pkg.tgz");
    EXPECT_EQ(got[1].direction, "upload");
    EXPECT_NE(got[1].result, 0);
    EXPECT_EQ(got[1].name, "diag.tgz");
}

TEST_F(TransferManagerTest, UploadsQueuedBackToBackReportInOrder) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    // The first archive is 300 times the size of the second, so uploads running side by side would
    // most likely report the small one first.
    const std::string first = randomBytes(300000, 1);
    const std::string second = randomBytes(1000, 2);
    root.writeFile(std::string(kUploads) + "/first.tgz", first);
    root.writeFile(std::string(kUploads) + "/second.tgz", second);
    manager->enqueue(TransferManagerV16::UPLOAD, job(url("/a/"), "first.tgz"));
    manager->enqueue(TransferManagerV16::UPLOAD, job(url("/b/c/"), "second.tgz"));
    const Report one = next();
    const Report two = next();
    EXPECT_EQ(one.direction + ":" + one.name + ":" + std::to_string(one.result),
              "upload:first.tgz:0");
    EXPECT_EQ(two.direction + ":" + two.name + ":" + std::to_string(two.result),
              "upload:second.tgz:0");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 random bytes.
    EXPECT_TRUE(served("/a/first.tgz") == first);
    EXPECT_TRUE(served("/b/c/second.tgz") == second);
}

// While a slow download runs, the pid file names the running lftp; destroying the manager
// kills it, ends both threads, removes the part that came and reports nothing.
TEST_F(TransferManagerTest, DestroyingTheManagerEndsARunningTransfer) {
    // The fixture's manager is dropped so that threadsBefore counts the process without any
    // manager threads. Its signal connections go with it, which is why the new manager is
    // connected again below.
    manager.reset();
    ASSERT_NO_FATAL_FAILURE(startServer(10000));
    serve("/fw/big.tgz", randomBytes(4000000, 9));
    const int threadsBefore = threadCount();
    manager = std::make_unique<TransferManagerV16>();
    QObject::connect(manager.get(), &TransferManagerV16::downloadTransferDone,
                     [this](int r, QString name) {
                         reports.push_back({"download", r, name.toStdString()});
                     });
    manager->enqueue(TransferManagerV16::DOWNLOAD, job(url("/fw/big.tgz")));

    const std::string local = root.real(std::string(kDownloads) + "/big.tgz");
    pid_t pid = 0;
    // An empty or unfinished pid file gives 0 and the polling goes on. Waiting for bytes in the
    // local file as well makes sure there is a partial download for the destructor to remove.
    const bool running = waitUntil(
        [&] {
            pid = root.exists(kPidFile) ? std::atoi(root.readFile(kPidFile).c_str()) : 0;
            return pid > 0 && hasBytes(local);
        },
        kReportWaitMs, 20);
    ASSERT_TRUE(running) << server->logText();
    std::error_code ec;
    // With the error code argument a vanished process gives an empty path and a failed check
    // instead of an exception.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec),
              "/usr/bin/lftp");
    EXPECT_TRUE(processAlive(pid));

    manager.reset();
    // There is no wait here, so the destructor itself must have finished with the child and its
    // partial file before returning.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(std::filesystem::exists(local));
    // The thread count is polled because /proc can list a finished thread for a moment longer.
    EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }, 10000))
        << threadCount() << " threads instead of " << threadsBefore;
    // A done signal still queued for this thread would be delivered here and show up in reports.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
}

}  // namespace
