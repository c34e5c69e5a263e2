/*
 * Drives a diagnostics worker from outside: jobs go in through enqueue, the worker runs tar off
 * the test's thread, and each result comes back as a signal that the fixture appends to one
 * vector. That vector fills only while the test processes events, so the waits go through
 * processEventsUntil. The tests look at the order of jobs, at a log that grows during the build,
 * and at destruction with work outstanding.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics_fixture.h"
#include "qt_test_app.h"

namespace {

constexpr int kWaitMs = 60000;

class DiagnosticsWorker : public DiagnosticsTest {
protected:
    void SetUp() override {
        // With receiver as context the lambda runs on the test's thread, so results needs no lock.
        QObject::connect(diagnostics.get(), &DiagnosticsV16::createDiagnosticsFileDone, &receiver,
                         [this](int result) { results.push_back(result); });
    }

    DiagnosticsQueueData_v16 job(const std::string& archive, int parts) {
        DiagnosticsQueueData_v16 data;
        data.fileName = QString::fromStdString(archive);
        data.parts = parts;
        return data;
    }

    QObject receiver;  // on the test's thread: results arrive queued
    std::vector<int> results;
};

TEST_F(DiagnosticsWorker, JobsAreBuiltInTheirOrder) {
    const std::string first = "/mnt/config/ocpp//ftp/upload/first.tgz";
    const std::string second = "/mnt/config/ocpp//ftp/upload/second.tgz";
    root.writeFile("/mnt/config/qv/log/corvexd.log", "corvexd lines\n");
    diagnostics->enqueue(job(first, 3));
    // The failure sits between two good jobs and shares its archive name with the last, so a queue
    // that stopped here would leave no good second.tgz.
    diagnostics->enqueue(job(second, 8));  // fails: nothing to archive
    diagnostics->enqueue(job(second, 4));
    ASSERT_TRUE(processEventsUntil([&] { return results.size() == 3; }, kWaitMs));
    EXPECT_EQ(results[0], 0);
    EXPECT_NE(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(members(first), (std::vector<std::string>{"events.log", "property.cfg"}));
    EXPECT_EQ(members(second), std::vector<std::string>{"mnt/config/qv/log/corvexd.log"});
}

TEST_F(DiagnosticsWorker, ALogWrittenDuringTheBuildDoesNotFailIt) {
    // Large enough that tar is still reading it while the writer appends.
    const std::string log = root.real("/mnt/config/qv/log/corvexd.log");
    {
        std::ofstream out(log, std::ios::binary);
        std::mt19937 random(7);
        std::string block(1 << 16, '\0');
        // 128 blocks of 64 KiB make 8 MiB.
        for (int i = 0; i < 128; ++i) {
            for (char& ch : block)
                ch = static_cast<char>('a' + random() % 26);
            out << block;
        }
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        while (writing) {
            out << "a line the station writes while the archive is built\n";
            out.flush();
        }
    });
    diagnostics->enqueue(job(kArchive, 4));
    const bool done = processEventsUntil([&] { return !results.empty(); }, kWaitMs);
    // Stop and join before the assertions: a failed ASSERT returns, and destroying a thread that
    // is still joinable ends the program.
    writing = false;
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(members(kArchive), std::vector<std::string>{"mnt/config/qv/log/corvexd.log"});
}

TEST_F(DiagnosticsWorker, DestroyingEndsARunningTarAndDropsTheQueue) {
    // A tar that never ends and leaves its pid in the working folder. The link to the real
    // tar goes first, so that nothing is written through it.
    std::filesystem::remove(root.real("/bin/tar"));
    // exec keeps the shell's pid, so tar.pid names the sleeping process.
    root.writeFile("/bin/tar", "#!/bin/sh\necho $$ > tar.pid\nexec sleep 600\n");
    ASSERT_EQ(::chmod(root.real("/bin/tar").c_str(), 0755), 0);
    const std::string pidFile = std::string(kWorkingFolder) + "/tar.pid";
    diagnostics->enqueue(job(kArchive, 4));
    diagnostics->enqueue(job(kArchive, 3));
    // The newline shows that the pid is complete before stol reads it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return root.readFile(pidFile).find('\n') != std::string::npos; }, kWaitMs));
    const pid_t tar = static_cast<pid_t>(std::stol(root.readFile(pidFile)));
    ASSERT_EQ(::kill(tar, 0), 0);

    diagnostics.reset();
    // Signal 0 only probes. ESRCH needs the child reaped as well as ended, as a zombie still holds
    // its pid.
    EXPECT_EQ(::kill(tar, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Delivers a result already posted, which would otherwise go unseen.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(results.empty());
}

}  // namespace
