// The built netwarden as a daemon: start, strap, role script, signals, the sandbox guard
// and an unreadable settings file. Every run is in a network namespace of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden_command.h"
#include "netwarden_daemon.h"
#include "qv_process.h"
#include "qv_shm.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"

namespace {

constexpr const char* kConf = "/mnt/config/qv/etc/Netwarden.conf";

class NetwardenProcessTest : public SandboxTest {
protected:
    // A board script that appends its name and arguments to "/tmp/role.log".
    void placeRoleScript(const std::string& name) {
        const std::string path = "/usr/sbin/" + name;
        root.writeProgram(
            path, "#!/bin/sh\necho \"" + name + " $*\" >> '" + root.real("/tmp/role.log") + "'\n");
    }

    ScopedEnv scale{"QV_TIME_SCALE", "10"};
};

// The segment's byte at offset, read after the daemon has ended.
int segmentByte(size_t offset) {
    if (shmctrl_attach(QV_SHM_NETWARDEN) != 0)
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(qv_shm_mapping[QV_SHM_NETWARDEN].address);
    return bytes ? bytes[offset] : -1;
}

struct StrapCase {
    const char* name;
    enum { File, Missing, Folder } kind;
    const char* content;
    const char* logLine;
    const char* logExtra;     // also in the log, or null
    const char* outputExtra;  // also on standard error, or null
};

TEST_F(NetwardenProcessTest, CellularStrapIsReadAtStart) {
    const StrapCase cases[] = {
        {"One", StrapCase::File, "1\n", "Network Manager Started (gpio2=1)", nullptr, nullptr},
        {"Zero", StrapCase::File, "0\n", "Network Manager Started (gpio2=0)", nullptr, nullptr},
        {"Missing", StrapCase::Missing, nullptr, "Network Manager Started (gpio2=0)",
         "Unable to open /sys/class/gpio/gpio2/value", nullptr},
        {"Unreadable", StrapCase::Folder, nullptr, "Network Manager Started (gpio2=0)", nullptr,
         "Failed to read gpio2 value!"},
    };
    for (const StrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxRoot caseRoot;
        const std::string value = caseRoot.real("/sys/class/gpio/gpio2/value");
        if (c.kind == StrapCase::File) {
            caseRoot.writeFile("/sys/class/gpio/gpio2/value", c.content);
        } else if (c.kind == StrapCase::Folder) {
            ASSERT_TRUE(std::filesystem::create_directories(value));
        }

        NetwardenDaemon daemon(caseRoot);
        ASSERT_TRUE(daemon.start());
        EXPECT_TRUE(daemon.waitForLog(c.logLine)) << daemon.log();
        if (c.logExtra) {
            EXPECT_NE(daemon.log().find(c.logExtra), std::string::npos) << daemon.log();
        }
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_NE(daemon.output().find("Run netwarden with verbose mode.\n"), std::string::npos);
        if (c.outputExtra) {
            EXPECT_NE(daemon.output().find(c.outputExtra), std::string::npos) << daemon.output();
        }
    }
}

TEST_F(NetwardenProcessTest, HangupIsIgnoredTerminateEndsWithSegmentReady) {
    NetwardenDaemon daemon(root);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started"));
    // Pending standard signals are delivered lowest number first: a hang-up that were not
    // ignored would end the daemon before the terminate is seen.
    ASSERT_TRUE(daemon.signal(SIGHUP));
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_EQ(daemon.wait(10000), 0) << "128 + signal means a signal killed it";
    EXPECT_NE(daemon.log().find("got signal to quit"), std::string::npos) << daemon.log();
    EXPECT_EQ(segmentByte(0), 1) << "the segment stays, marked ready";
}

// The quit signals reach the manager's wait alone: every other thread keeps them blocked,
// so that a signal is never left with a thread that would not look at it.
TEST_F(NetwardenProcessTest, OnlyTheManagersThreadTakesTheQuitSignals) {
    NetwardenDaemon daemon(root);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started"));
    const std::string tasks = "/proc/" + std::to_string(daemon.pid()) + "/task";
    const auto threads = [&] {
        std::error_code ec;
        auto it = std::filesystem::directory_iterator(tasks, ec);
        return ec ? 0 : static_cast<int>(std::distance(it, std::filesystem::directory_iterator()));
    };
    // The manager, its command worker and the three device threads.
    ASSERT_TRUE(waitUntil([&] { return threads() >= 5; }, 10000)) << threads();
    const unsigned long long quit = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1));
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
        const std::string tid = entry.path().filename();
        std::ifstream status(entry.path() / "status");
        if (!status.is_open())
            continue;  // a thread that has ended since
        std::string line, blocked;
        while (std::getline(status, line))
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = line.substr(7);
        ASSERT_FALSE(blocked.empty()) << tid;
        const unsigned long long mask = std::stoull(blocked, nullptr, 16);
        if (tid == std::to_string(daemon.pid()))
            continue;
        EXPECT_EQ(mask & quit, quit) << "thread " << tid << " SigBlk " << blocked;
    }
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_EQ(daemon.wait(10000), 0);
    EXPECT_NE(daemon.log().find("got signal to quit"), std::string::npos) << daemon.log();
}

TEST_F(NetwardenProcessTest, InterruptEndsItToo) {
    NetwardenDaemon daemon(root);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started"));
    ASSERT_TRUE(daemon.signal(SIGINT));
    EXPECT_EQ(daemon.wait(10000), 0);
    EXPECT_NE(daemon.log().find("got signal to quit"), std::string::npos) << daemon.log();
}

struct RoleCase {
    const char* name;
    const char* devicemode;  // the conf file's devicemode section, or null for no file
    const char* call;
};

TEST_F(NetwardenProcessTest, RoleScriptRunsOncePerStart) {
    const RoleCase cases[] = {
        {"Gateway", "dev_mode = \"2\"\nmaster_lanip = \"10.20.30.1\"\nuse_external_gw = \"0\"\n",
         "BeMaster.sh 10.20.30.1"},
        {"GatewayBehindExternalGateway",
         "dev_mode = \"2\"\nmaster_lanip = \"10.20.30.1\"\nuse_external_gw = \"1\"\n",
         "BeNotMaster.sh "},
        {"Client", "dev_mode = \"3\"\nmaster_lanip = \"10.20.30.1\"\n", "BeNotMaster.sh "},
        {"Defaults", nullptr, "BeNotMaster.sh "},
    };
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile("/tmp/role.log", "");
        if (c.devicemode)
            root.writeFile(kConf, std::string("[devicemode]\n") + c.devicemode);
        else
            std::remove(root.real(kConf).c_str());
        placeRoleScript("BeMaster.sh");
        placeRoleScript("BeNotMaster.sh");

        NetwardenDaemon daemon(root);
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLog("Network Manager Started"));
        EXPECT_TRUE(waitUntil([&] { return !root.readFile("/tmp/role.log").empty(); }, 10000));
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_EQ(splitLines(root.readFile("/tmp/role.log")), Lines{c.call});
    }
}

// A board program that notes its pid and then runs for good.
void placeHangingProgram(const SandboxRoot& root, const std::string& boardPath,
                         const std::string& pidFile) {
    root.writeProgram(boardPath,
                      "#!/bin/sh\necho $$ > '" + root.real(pidFile) + "'\nexec sleep 600\n");
}

// The pid a hanging program noted, 0 while it has not started.
pid_t notedPid(const SandboxRoot& root, const std::string& pidFile) {
    return root.exists(pidFile) ? std::atoi(root.readFile(pidFile).c_str()) : 0;
}

// SIGTERM while the Wi-Fi device's thread and the command worker each wait in a program
// that does not end: both programs are ended, every thread is joined, and the daemon exits
// cleanly (a sanitizer build reports on its standard error and fails the exit status).
TEST_F(NetwardenProcessTest, TerminateEndsProgramsAndThreadsBeforeExit) {
    // The survey and setting programs keep their own long time-outs.
    ScopedEnv unscaled{"QV_TIME_SCALE", nullptr};
    placeHangingProgram(root, "/sbin/wifi", "/tmp/wifi.pid");
    placeHangingProgram(root, "/usr/bin/segview", "/tmp/segview.pid");
    NetwardenDaemon daemon(root);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(waitUntil([&] { return notedPid(root, "/tmp/wifi.pid") > 0; }, 60000))
        << daemon.log();

    netwarden_command led{};
    led.command = SET_IP_SETTING;
    led.ip_setting.id = IP_LED_BRIGHTNESS;
    std::strcpy(led.ip_setting.value, "3");
    ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &led, sizeof led), 0);
    ASSERT_TRUE(waitUntil([&] { return notedPid(root, "/tmp/segview.pid") > 0; }, 10000))
        << daemon.log();

    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_EQ(daemon.wait(30000), 0) << daemon.output();
    const std::string output = daemon.output();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    for (const char* pidFile : {"/tmp/wifi.pid", "/tmp/segview.pid"}) {
        SCOPED_TRACE(pidFile);
        const pid_t pid = notedPid(root, pidFile);
        // A program left behind runs on as a child of this test (the subreaper).
        const bool left = ::kill(pid, 0) == 0;
        EXPECT_FALSE(left);
        if (left) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

TEST_F(NetwardenProcessTest, GuardRefusesTheHostNetworkNamespace) {
    // pid 1 of a throw-away pid namespace is netwarden itself, so it shares its network
    // namespace with "the host": a broken guard would only daemonise in there, and the
    // namespace's end kills it.
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 30000;
    const RunResult r = qv_run(
        {"unshare", "--net", "--pid", "--fork", "--mount-proc", NetwardenDaemon::program(), "-V"},
        options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("refusing to start"), std::string::npos) << r.output;
    EXPECT_FALSE(root.exists("/mnt/config/qv/log/Netwarden.log"))
        << "it went on: " << root.readFile("/mnt/config/qv/log/Netwarden.log");
}

TEST_F(NetwardenProcessTest, UnreadableSettingsFileIsKeptAsideAndRewritten) {
    const std::string broken = "[wan\nthis is no setting\n";
    root.writeFile(kConf, broken);
    NetwardenDaemon daemon(root);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog("Network Manager Started"));
    EXPECT_EQ(daemon.stop(), 0);

    EXPECT_EQ(root.readFile(std::string(kConf) + ".bad"), broken);
    const std::string fresh = root.readFile(kConf);
    EXPECT_NE(fresh.find("[wan]"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("eth0"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("master_lanip"), std::string::npos) << fresh;
    // The WAN interface name at its segment offset: the defaults are in force.
    const char eth0[] = "eth0";
    for (size_t i = 0; i < sizeof eth0; ++i)
        EXPECT_EQ(segmentByte(8 + i), static_cast<unsigned char>(eth0[i])) << i;
}

}  // namespace
