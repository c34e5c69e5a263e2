// The EG91 cellular device against a modem on a pseudo-terminal, the built radiopwr (GPIO
// value files) and simunlock, and stand-ins for pppd and ps in a sandbox root; the PPP
// files, the persistent PPP log and the operator answer on their own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular_eg91_device.h"
#include "eg91_peers.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace fs = std::filesystem;

namespace {

// Deadline in milliseconds for waits on child processes and on the device loop. Waits that span
// activation attempts use twice this value, so raising it also lengthens those.
constexpr int kReactionMs = 30000;

// Fills one set of dial-up settings for a test. Settings that are not parameters here, such as
// reconnect and timeout_receive, end up 0, so a test that needs them must set them after this
// call.
void setDialup(nw_dialup_info& dialup, const char* phone, const char* apn, const char* user,
               const char* password) {
    // Clearing the whole structure first keeps a value from an earlier case, say a long user name,
    // from showing through a shorter one.
    std::memset(&dialup, 0, sizeof dialup);
    qv_copy_field(dialup.phone_number, phone);
    qv_copy_field(dialup.apn, apn);
    qv_copy_field(dialup.username, user);
    qv_copy_field(dialup.password, password);
}

// Feeds raw modem answers to eg91_read_operator and checks both the return value and the buffer,
// since a refused answer has to leave the buffer as it was.
TEST(Eg91Operator, QnwinfoAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        bool stored;
        const char* mnc;  // afterwards; the field starts as "old"
    };
    // The code is the second comma-separated field, without its quotes and cut to the buffer:
    // "46011" becomes 460. A field that is a single quote character has no pair to strip and is
    // stored as it stands. "No Service" is refused even when a usable code follows it, and an
    // empty second field counts as no answer.
    const Case cases[] = {
        {"QuotedCodeCutToTheField", "+QNWINFO: \"FDD LTE\",\"46011\",\"LTE BAND 3\",1650", true,
         "460"},
        {"QuotedThreeCharacters", "+QNWINFO: \"FDD LTE\",\"311\",\"LTE BAND 2\",900", true, "311"},
        {"OneCharacter", "+QNWINFO: \"FDD LTE\",5,\"LTE BAND 3\",1650", true, "5"},
        {"QuotedOneCharacter", "+QNWINFO: \"FDD LTE\",\"7\",\"LTE BAND 3\",1650", true, "7"},
        {"LoneQuoteKept", "+QNWINFO: \"FDD LTE\",\",\"LTE BAND 3\",1650", true, "\""},
        {"UnquotedCode", "+QNWINFO: \"FDD LTE\",26201,\"LTE BAND 20\",6300", true, "262"},
        {"LongCodeBounded", "+QNWINFO: \"FDD LTE\",\"" + std::string(400, '9') + "\",B,1", true,
         "999"},
        {"NoService", "+QNWINFO: No Service", false, "old"},
        {"NoServiceWithMoreFields", "+QNWINFO: No Service,\"46011\",x,1", false, "old"},
        {"NoSecondField", "+QNWINFO: \"FDD LTE\"", false, "old"},
        {"EmptySecondField", "+QNWINFO: \"FDD LTE\",,x,1", false, "old"},
        {"NotAnOperatorAnswer", "ERROR", false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes hold three characters and the terminator, so the 400 nines must come out as
        // 999 with nothing written beyond. Starting from "old" makes an unwanted write visible.
        char mnc[4] = "old";
        EXPECT_EQ(eg91_read_operator(c.answer, mnc, sizeof mnc), c.stored);
        EXPECT_STREQ(mnc, c.mnc);
    }
}

// To kill(), -1 means every process the caller may signal and 0 means the caller's own process
// group, while 1 is init. A pid misread from a process list could be one of these, hence the lower
// bound. The last check uses our pid plus one merely as a number; no signal is sent here.
TEST(Eg91Signal, OnlyAPidAboveOneThatIsNotOurOwn) {
    EXPECT_FALSE(ppp_may_signal(-1));
    EXPECT_FALSE(ppp_may_signal(0));
    EXPECT_FALSE(ppp_may_signal(1));
    EXPECT_FALSE(ppp_may_signal(::getpid()));
    EXPECT_TRUE(ppp_may_signal(::getpid() + 1));
}

// Expected disconnect script, compared byte for byte. Each '' expects nothing, so chat sends the
// three breaks (\K) and the three hang-up strings without waiting for an answer from the modem.
const char kDisconnectGolden[] =
    "ABORT 'BUSY'\nABORT 'NO DIALTONE'\nABORT 'NO DIAL TONE'\nABORT 'NO ANSWER'\n"
    "ABORT 'DELAYED'\n'' '\\K'\n'' '\\K'\n'' '\\K'\n'' '+++ATH'\n'' '+++ATH'\n'' '+++ATH'\n";

// Builds the expected connect script around the two parts that vary. Each 'OK' waits for the
// answer to the command before it: without APN lines the dial command waits for the OK to ATZ,
// with them it waits for the OK to AT+CGDCONT. The line starting with # is a comment to chat, so
// AT&S0 is not sent.
std::string connectGolden(const std::string& apnLines, const std::string& phone) {
    return "SAY 'Calling the peer'\nABORT 'BUSY'\nABORT 'NO DIALTONE'\nABORT 'NO DIAL TONE'\n"
           "ABORT 'NO ANSWER'\nABORT 'NO CARRIER'\nABORT 'ERROR'\nABORT 'DELAYED'\n"
           "REPORT CONNECT\nSAY '\\nStarting LTE connect script'\n'' 'AT'\n'OK' 'ATZ'\n"
           "SAY '\\nInitialize LTE'\n#'OK' 'AT&S0'\n" +
           apnLines + "SAY '\\nDialing...'\n'OK' 'ATDT" + phone +
           "'\nSAY '\\nWaiting for CONNECT...'\nCONNECT ''\nSAY '\\nConnected'\n";
}

// Builds the expected pppd options file. The user line comes first and is empty when no user is
// set. Paths go through root.real because the written file has to name the sandbox's own chat,
// scripts and log; the connect and disconnect commands differ only in their script.
std::string peerGolden(const SandboxRoot& root, const std::string& userLine) {
    const std::string chat = root.real("/usr/sbin/chat") + " -V -v -f ";
    return userLine + root.real("/dev/ttyUSB3") +
           "\nlcp-echo-interval 900\nlcp-echo-failure 3\n921600\nlock\nnocrtscts\nlocal\n"
           "passive\nnovj\ndefaultroute\nnoauth\nhide-password\npersist\nholdoff 10\n"
           "child-timeout 3\ndebug\nnoipdefault\nusepeerdns\nlogfile " +
           root.real("/tmp/ppp-lte.log") + "\nconnect \"" + chat +
           root.real("/mnt/config/qv/config/dialer/lte-connect-chat") + "\"\ndisconnect \"" + chat +
           root.real("/mnt/config/qv/config/dialer/lte-disconnect-chat") + "\"\n";
}

class Eg91PppFilesTest : public SandboxTest {
protected:
    // The peers directory has to be there before the files are written. The dialer directory is
    // not made here, because eg91_write_ppp_files creates it itself.
    void SetUp() override { fs::create_directories(root.real("/etc/ppp/peers")); }
    nw_dialup_info dialup{};
};

// Compares whole files instead of searching for single lines, so an added, missing or reordered
// option fails the test as well.
TEST_F(Eg91PppFilesTest, ScriptsPeerFileAndSecrets) {
    struct Case {
        const char* name;
        const char* phone;
        const char* apn;
        const char* user;
        const char* password;
        std::string connect;  // "" : no script written
        std::string userLine;
        std::string secrets;
    };
    // Quotes and backslashes in the user and password are escaped inside double quotes: p\w d
    // becomes "p\\w d". The secrets line is user, tab, *, tab, password, and goes alike into the
    // PAP and CHAP files, as the peer chooses the method. A user without a password gets a user
    // line but no secrets, and an APN without a phone number gives no scripts.
    const Case cases[] = {
        {"WithApn", "*99#", "internet.m2m", "", "",
         connectGolden("SAY '\\nSetting APN'\n'OK' 'AT+CGDCONT=1,\"IP\",\"internet.m2m\"'\n",
                       "*99#"),
         "", ""},
        {"WithoutApn", "*99***1#", "", "", "", connectGolden("", "*99***1#"), "", ""},
        {"WithoutPhoneNumberNoScripts", "", "apn", "", "", "", "", ""},
        {"UserAndPasswordQuoted", "*99#", "", "we \"b\"", "p\\w d", connectGolden("", "*99#"),
         "user \"we \\\"b\\\"\"\n", "\"we \\\"b\\\"\"\t*\t\"p\\\\w d\"\n"},
        {"UserWithoutPasswordNoSecrets", "*99#", "", "alone", "", connectGolden("", "*99#"),
         "user \"alone\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts and secrets of the case before must go first: the case without a phone number
        // checks that no script exists, and a leftover secrets line would be counted with this
        // case's own.
        fs::remove_all(root.real("/mnt/config/qv/config"));
        fs::remove(root.real("/etc/ppp/pap-secrets"));
        fs::remove(root.real("/etc/ppp/chap-secrets"));
        setDialup(dialup, c.phone, c.apn, c.user, c.password);
        int reason = -1;
        ASSERT_TRUE(eg91_write_ppp_files(dialup, reason));
        EXPECT_EQ(root.readFile("/etc/ppp/peers/lte"), peerGolden(root, c.userLine));
        if (c.connect.empty()) {
            // Even without a phone number the directory is created; just the two scripts are left
            // out.
            EXPECT_TRUE(root.exists("/mnt/config/qv/config/dialer"));
            EXPECT_FALSE(root.exists("/mnt/config/qv/config/dialer/lte-connect-chat"));
            EXPECT_FALSE(root.exists("/mnt/config/qv/config/dialer/lte-disconnect-chat"));
        } else {
            EXPECT_EQ(root.readFile("/mnt/config/qv/config/dialer/lte-connect-chat"), c.connect);
            EXPECT_EQ(root.readFile("/mnt/config/qv/config/dialer/lte-disconnect-chat"),
                      kDisconnectGolden);
        }
        // A second activation adds no second secrets line.
        ASSERT_TRUE(eg91_write_ppp_files(dialup, reason));
        EXPECT_EQ(root.readFile("/etc/ppp/pap-secrets"), c.secrets);
        EXPECT_EQ(root.readFile("/etc/ppp/chap-secrets"), c.secrets);
    }
}

// The settings are checked before the first file is written, so a refusal leaves no half-made set
// behind. No cleanup is needed between cases, since a file left by one of them would fail that
// same case.
TEST_F(Eg91PppFilesTest, ValuesTheFilesCannotCarryWriteNothing) {
    struct Case {
        const char* name;
        const char* phone;
        const char* apn;
        const char* user;
        const char* password;
    };
    // The phone number and APN stand inside quoted strings of the chat script, so a quote would
    // end the string early and a line end would start a new directive. In the user case the text
    // after the line end would become a pppd option of its own. A double quote in a user name is
    // accepted, because there it can be escaped.
    const Case cases[] = {
        {"PhoneWithQuote", "*99#'\nABORT", "", "", ""},
        {"PhoneWithBlank", "*99# x", "", "", ""},
        {"ApnWithQuote", "*99#", "ap\"n", "", ""},
        {"ApnWithSingleQuote", "*99#", "ap'n", "", ""},
        {"ApnWithBackslash", "*99#", "ap\\n", "", ""},
        {"UserWithLineEnd", "*99#", "", "u\nplugin /tmp/x.so", "p"},
        {"PasswordWithLineEnd", "*99#", "", "u", "p\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDialup(dialup, c.phone, c.apn, c.user, c.password);
        int reason = -1;
        EXPECT_FALSE(eg91_write_ppp_files(dialup, reason));
        // Reason 2 stands for a setting that cannot be used; activate() reports the same number
        // for a bad APN.
        EXPECT_EQ(reason, 2);
        EXPECT_FALSE(eg91_unusable_setting(dialup).empty());
        EXPECT_FALSE(root.exists("/etc/ppp/peers/lte"));
        EXPECT_FALSE(root.exists("/mnt/config/qv/config/dialer"));
        EXPECT_FALSE(root.exists("/etc/ppp/pap-secrets"));
    }
}

// Debian's chat runs each connect script against a modem on the data port, as pppd
// would, with the port as its standard input and output.
TEST_F(Eg91PppFilesTest, DebiansChatDialsWithEachConnectScript) {
    struct Case {
        const char* name;
        const char* apn;
        std::vector<std::string> commands;
    };
    // What the modem must receive, in order. AT&S0 is absent although the script contains it,
    // because its line is commented out there.
    const Case cases[] = {
        {"WithApn",
         "internet.m2m",
         {"AT", "ATZ", "AT+CGDCONT=1,\"IP\",\"internet.m2m\"", "ATDT*99#"}},
        {"WithoutApn", "", {"AT", "ATZ", "ATDT*99#"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eg91Modem modem("");
        ASSERT_TRUE(modem.isOpen());
        setDialup(dialup, "*99#", c.apn, "", "");
        int reason = 0;
        ASSERT_TRUE(eg91_write_ppp_files(dialup, reason));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order matters: the port is first opened as descriptor 0 and then duplicated to 1, so
        // chat reads and writes the same open terminal. O_NOCTTY keeps it from becoming the
        // child's controlling terminal. Standard error stays that of the test, where chat's
        // messages can be read.
        posix_spawn_file_actions_addopen(&actions, 0, modem.slaveName().c_str(), O_RDWR | O_NOCTTY,
                                         0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        const std::string script = root.real("/mnt/config/qv/config/dialer/lte-connect-chat");
        // This is the system's chat, not the sandbox path that the peer file names. The options
        // are those of the peer file plus -t 10, which limits the wait for each expected string to
        // ten seconds, so a script that waits for the wrong text fails well before the deadline
        // below.
        const char* argv[] = {"/usr/sbin/chat", "-V",   "-v", "-t", "10", "-f",
                              script.c_str(),   nullptr};
        pid_t chat = -1;
        ASSERT_EQ(posix_spawn(&chat, argv[0], &actions, nullptr, const_cast<char**>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        // WNOHANG keeps the wait from blocking, so a chat that hangs fails the test at the
        // deadline. The call that returns the pid also reaps the child and fills in status for the
        // check below.
        ASSERT_TRUE(
            waitUntil([&] { return ::waitpid(chat, &status, WNOHANG) == chat; }, kReactionMs, 10));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The lists must match exactly, so a repeated or additional command fails too.
        EXPECT_EQ(modem.commands(), c.commands);
    }
}

class Eg91PersistentLogTest : public SandboxTest {
protected:
    // The log directory has to exist before the log can be laid in it; each test then writes its
    // own persistent log and pppd log.
    void SetUp() override { fs::create_directories(root.real("/mnt/config/qv/log")); }
    const char* kLog = "/mnt/config/qv/log/ppp-lte.log";
};

// With 3145728 bytes the log is over the limit. Its old content moves to the .0 file, and the log
// then holds just the new pppd text, which shows that the rotation comes before the append.
TEST_F(Eg91PersistentLogTest, ThreeMegabytesAreCopiedToZeroAndEmptiedFirst) {
    const std::string old(3 * 1024 * 1024, 'o');
    root.writeFile(kLog, old);
    root.writeFile("/tmp/ppp-lte.log", "Using interface ppp0\n");
    eg91_keep_ppp_log();
    EXPECT_EQ(root.readFile(std::string(kLog) + ".0"), old);
    EXPECT_EQ(root.readFile(kLog), "Using interface ppp0\n");
}

TEST_F(Eg91PersistentLogTest, SmallLogGrowsByOnePppdLog) {
    root.writeFile(kLog, "first\n");
    root.writeFile("/tmp/ppp-lte.log", "second\n");
    eg91_keep_ppp_log();
    EXPECT_EQ(root.readFile(kLog), "first\nsecond\n");
    EXPECT_FALSE(root.exists(std::string(kLog) + ".0"));
}

TEST_F(Eg91PersistentLogTest, RotationAtTheLimitOverwritesTheOldCopy) {
    // 2097153 is 2 * 1024 * 1024 + 1, the smallest size that is rotated. A log of exactly 2097152
    // bytes is still appended to, as the second half of this test shows.
    const std::string limit(2097153, 'l');
    root.writeFile(kLog, limit);
    root.writeFile(std::string(kLog) + ".0", "older copy");
    root.writeFile("/tmp/ppp-lte.log", "new\n");
    eg91_keep_ppp_log();
    EXPECT_EQ(root.readFile(std::string(kLog) + ".0"), limit);
    EXPECT_EQ(root.readFile(kLog), "new\n");

    // One byte below the limit is only appended to.
    root.writeFile(kLog, std::string(2097152, 's'));
    eg91_keep_ppp_log();
    // The 4 is the length of "new\n". The pppd log is left in place by the first call, so the
    // second call appends the same text again; the .0 copy must stay that of the first rotation.
    EXPECT_EQ(fs::file_size(root.real(kLog)), 2097152u + 4u);
    EXPECT_EQ(root.readFile(std::string(kLog) + ".0"), limit);
}

// The device beside a stand-in manager, with the modem and the board programs.
class Eg91DeviceTest : public SandboxTest {
protected:
    // Lays everything the device needs before a test starts it: the open pseudo-terminals, the
    // board programs, the unit file, the directories and a cellular profile. Index 2 is the
    // cellular device's slot in the profile and the number in the controller's recorded calls.
    void SetUp() override {
        ASSERT_TRUE(modem.isOpen());
        ASSERT_TRUE(dataPort.isOpen());
        layEg91Programs(root);
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");  // for the namespace helpers
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
        for (const char* dir :
             {"/usr/local/qv/etc", "/etc/ppp/peers", "/mnt/config/qv/log", "/tmp/dnsmasq.d"})
            fs::create_directories(root.real(dir));
        config = CNetworkConfiguration::get_instance();
        profile = config->get_profile();
        ASSERT_NE(profile, nullptr);
        profile->connectivity = NW_CONNECTIVITY_CELLULAR;
        setDialup(profile->device[2].dialup, "*99#", "internet", "", "");
        controller.setPreferred(NW_ACTIVE_LTE);
    }

    // The order is binding. The loop thread has to be over before its pppd is ended, or it could
    // start another, and before the configuration it uses is released. A test that joined the loop
    // itself leaves it not joinable, which the check allows for.
    void TearDown() override {
        device.stop();
        if (loop.joinable())
            loop.join();
        endPppd();
        CNetworkConfiguration::release_instance();
    }

    // Ends a stand-in pppd a test left running.
    void endPppd() {
        if (!root.exists(kPppdPidFile))
            return;
        const pid_t pid = std::atoi(root.readFile(kPppdPidFile).c_str());
        // atoi gives 0 for a file without a number, and kill with 0 would hit the test's own
        // process group, so the pid is checked before the signal.
        if (pid > 1 && pid != ::getpid())
            ::kill(pid, SIGKILL);
    }

    // Starts pppd the way a connection would, with the peer file written first, and returns the
    // pid it left in its pid file. The checks inside are EXPECTs because gtest's ASSERT macros
    // need a void function; a failed start can therefore return 0, and callers check for a pid
    // above 1.
    pid_t startPppd() {
        int reason = 0;
        EXPECT_TRUE(eg91_write_ppp_files(profile->device[2].dialup, reason));
        EXPECT_TRUE(qv_run({"/usr/sbin/pppd", "call", "lte"}).ok());
        return std::atoi(root.readFile(kPppdPidFile).c_str());
    }

    // Signal 0 delivers nothing and just tests whether the process exists. A process that has
    // ended but is not yet reaped still counts as alive, so tests that expect an end poll this
    // with a deadline.
    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

    std::string log() const { return root.readFile("/mnt/config/qv/log/Netwarden.log"); }

    // Members are built in this order and destroyed in reverse. The time scale is therefore set
    // before the device exists, and the controller outlives the device that holds a pointer to it.
    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    Eg91Modem modem;
    Eg91Modem dataPort{"/dev/ttyUSB3"};  // where pppd's chat dials
    TestNetworkController controller;
    CCellularEG91Device device{&controller};
    CNetworkConfiguration* config = nullptr;
    nw_profile* profile = nullptr;
    // Runs the device's loop in the tests that need it. It must be joined before the fixture goes,
    // because destroying a joinable std::thread ends the program.
    std::thread loop;
};

TEST_F(Eg91DeviceTest, CapabilitiesFillTheModemItemsAndKeepTheProductAnswerVerbatim) {
    // Holds the characters a shell would act on. If the answer passed through one, the quotes
    // would vanish and the canary file would appear in the sandbox root.
    const std::string product = "Quectel \"EG91\" $(touch \"$QV_ROOT/canary\") `touch x` 'q'";
    modem.setAnswer("ATI1", product);
    device.get_generic_capabilities();

    EXPECT_EQ(root.readFile("/usr/local/qv/etc/cellular_fw_version"), product + "\n");
    EXPECT_FALSE(root.exists("/canary"));
    const nw_modem_info* m = config->get_active_modem();
    EXPECT_EQ(qv_field_text(m->iccid), "89860000000000000001");
    EXPECT_EQ(qv_field_text(m->imsi), "460011234567890");
    EXPECT_EQ(qv_field_text(m->imei), "861234567890123");
    EXPECT_EQ(qv_field_text(m->meid), "861234567890123");
    EXPECT_EQ(qv_field_text(m->mnc), "460");
    EXPECT_EQ(qv_field_text(m->signal), "-73");
    EXPECT_EQ(qv_field_text(m->datamode), "LTE Cat 1");
    // The product answer goes to the version file and the log, while the model and firmware items
    // stay empty.
    EXPECT_EQ(qv_field_text(m->model), "");
    EXPECT_EQ(qv_field_text(m->firmware), "");
    EXPECT_EQ(controller.count("onDeviceInfoUpdated(2)"), 1);
    // The port is left unlocked for simunlock.
    EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyUSB2"));
    EXPECT_NE(log().find("get_product_information(ATI1): tries=1, response=" + product),
              std::string::npos);
}

// An answer that eg91_read_operator refuses is asked for again, six times in all, and then given
// up with the item empty. A signal value of 99 means unknown in +CSQ, so it is shown as text and
// not converted to a level.
TEST_F(Eg91DeviceTest, NoServiceLeavesTheOperatorEmptyAfterSixTries) {
    modem.setAnswer("AT+QNWINFO", "+QNWINFO: No Service");
    modem.setAnswer("AT+CSQ", "+CSQ: 99,99");
    device.get_generic_capabilities();
    const nw_modem_info* m = config->get_active_modem();
    EXPECT_EQ(qv_field_text(m->mnc), "");
    EXPECT_EQ(qv_field_text(m->signal), "Not detectable (99)");
    // Counts just this command; the other capability reads share the same list.
    int asked = 0;
    for (const std::string& command : modem.commands())
        asked += command == "AT+QNWINFO";
    EXPECT_EQ(asked, 6);
}

// The plain case: pppd obeys SIGTERM. The lock is checked as present first, so that its absence
// afterwards is the work of the stop.
TEST_F(Eg91DeviceTest, PppdStopEndsPppdAndRemovesTheDataPortLock) {
    const pid_t pid = startPppd();
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(alive(pid));
    ASSERT_TRUE(root.exists("/var/lock/LCK..ttyUSB3"));
    device.pppd_stop();
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, kReactionMs, 10));
    EXPECT_FALSE(root.exists("/var/lock/LCK..ttyUSB3"));
}

// A pppd that outlives three SIGTERMs is killed once, also when the process list after the
// first look says nothing sure of it.
struct Eg91StubbornCase {
    const char* name;
    // Called between the start of pppd and pppd_stop, so it affects the lists the stop reads and
    // not the start.
    void (*spoil)(const SandboxRoot& root);  // the process list, once pppd runs
};

// In each case the stop must still find the real pppd. The last two put a line ahead of it that
// names pppd but has no usable pid, a question mark or 0; the search has to pass over it and go on
// to the next line.
const Eg91StubbornCase kEg91StubbornCases[] = {
    {"ProcessListWhole", [](const SandboxRoot&) {}},
    // ps lists once more, for the stop's first look, and is killed from then on.
    {"ProcessListKilled",
     [](const SandboxRoot& root) { killProgramAfterRuns(root, "/bin/ps", 1); }},
    // The stop's first look is killed; ps lists from then on.
    {"FirstLookKilled", [](const SandboxRoot& root) { killProgramFirstRuns(root, "/bin/ps", 1); }},
    {"LineWithoutPidFirst",
     [](const SandboxRoot& root) {
         root.writeFile(kPsExtraLines, "  ? root 1000 S /usr/sbin/pppd call lte\n");
     }},
    {"PidZeroFirst",
     [](const SandboxRoot& root) {
         root.writeFile(kPsExtraLines, "    0 root 1000 S /usr/sbin/pppd call lte\n");
     }},
};

// gtest finds this by argument type and prints the case name; without it a failure would show the
// raw bytes of the structure.
void PrintTo(const Eg91StubbornCase& c, std::ostream* os) {
    *os << c.name;
}

class Eg91StubbornPppdTest : public Eg91DeviceTest,
                             public ::testing::WithParamInterface<Eg91StubbornCase> {};

// The marker that makes pppd ignore SIGTERM is written before pppd starts, and the list is spoiled
// after. The log must hold exactly one kill line with the right pid, so neither a second kill nor
// a wrong target goes unnoticed.
TEST_P(Eg91StubbornPppdTest, PppdOutlivingThreeTermsIsKilledWithoutAnotherInit) {
    root.writeFile(kPppdIgnoreTerm, "");
    const pid_t pid = startPppd();
    ASSERT_GT(pid, 1);
    GetParam().spoil(root);
    device.pppd_stop();
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, kReactionMs, 10));
    EXPECT_FALSE(root.exists("/var/lock/LCK..ttyUSB3"));
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "pppd_stop fail: pid=" + std::to_string(pid) + ", killed"), 1)
        << text;
    EXPECT_EQ(text.find("LTE modem init start"), std::string::npos);
    // The single recorded call is the one startPppd made. An entry for radiopwr would mean that
    // the stop had also cycled the modem's power.
    EXPECT_TRUE(eg91Calls(root) == std::vector<std::string>{"pppd call lte"});
}

// gtest allows only letters and digits in these name suffixes in a portable way, so a new case
// needs a name without blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Lists, Eg91StubbornPppdTest, ::testing::ValuesIn(kEg91StubbornCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no process list at all nothing is known of pppd: it is not taken for gone, and its
// lock stays.
TEST_F(Eg91DeviceTest, PppdStopWithoutAProcessListKeepsTheLock) {
    const pid_t pid = startPppd();
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(root.exists("/var/lock/LCK..ttyUSB3"));
    // With 0 runs allowed, ps is killed from its very first call, so even the stop's first look
    // gets no list.
    killProgramAfterRuns(root, "/bin/ps", 0);
    // Remembering the length restricts the checks below to what pppd_stop itself logs.
    const size_t before = log().size();
    device.pppd_stop();
    EXPECT_TRUE(root.exists("/var/lock/LCK..ttyUSB3"));
    EXPECT_TRUE(alive(pid));
    const std::string text = log().substr(before);
    EXPECT_NE(text.find("pppd_stop: no process list"), std::string::npos) << text;
    EXPECT_EQ(text.find("pppd_stop: pid=-1"), std::string::npos) << text;
}

TEST_F(Eg91DeviceTest, PppdListedAsOurOwnPidIsNotSignalled) {
    // Were it signalled, this test process would end.
    root.writeFile(kPsExtraLines,
                   std::to_string(::getpid()) + " root 1000 S /usr/sbin/pppd call lte\n");
    // No pppd runs here, so the lock is laid by hand. It is removed although nothing was
    // signalled: the list was readable and showed no process that may be signalled, unlike the
    // test without a list, where the lock stays.
    root.writeFile("/var/lock/LCK..ttyUSB3", "12345");
    device.pppd_stop();
    EXPECT_NE(log().find("not signalled"), std::string::npos);
    EXPECT_FALSE(root.exists("/var/lock/LCK..ttyUSB3"));
}

TEST_F(Eg91DeviceTest, FailedAttemptsPowerCycleAndANegativeReconnectRetriesAtOnce) {
    modem.setPin("1234");  // no PIN configured: simunlock fails, reason 27
    // Set before the loop starts. A negative interval means no pause between attempts, which the
    // log line about -1 further down confirms.
    profile->device[2].dialup.reconnect = -1;
    loop = std::thread([this] { device.run(); });
    ASSERT_TRUE(waitUntil([&] { return controller.count("onActivateFailed(2)") >= 2; },
                          kReactionMs * 2, 10));
    device.stop();
    loop.join();

    const std::vector<std::string> calls = controller.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "setDeviceReady(2)");
    EXPECT_GE(controller.count("onActivateStart(2)"), 2);
    // Compared after the join, when the counts no longer change: each attempt that was started
    // must also have been reported as failed.
    EXPECT_EQ(controller.count("onActivateStart(2)"), controller.count("onActivateFailed(2)"));

    // Init and every attempt switch the modem off, then on; the lines end powered.
    const std::vector<std::string> power = eg91Calls(root);
    const int attempts = controller.count("onActivateStart(2)");
    // One off/on pair belongs to the initialisation and one to each attempt, so two attempts give
    // at least 2 * (2 + 1) = 6 entries.
    ASSERT_GE(power.size(), static_cast<size_t>(2 * (attempts + 1)));
    // Even entries must be off and odd ones on. The bound i + 1 skips a last entry that has no
    // partner.
    for (size_t i = 0; i + 1 < power.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(power[i], "radiopwr off");
        EXPECT_EQ(power[i + 1], "radiopwr on");
    }
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio1/value").substr(0, 1), "1");
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio37/value").substr(0, 1), "1");

    const std::string text = log();
    EXPECT_GE(occurrences(text, "LTE Activate result: FAILURE, reason=27"), 2);
    // Once is enough here, although there are two failures: the wait above ends at the second one,
    // so the stop can come before the interval after it is looked at.
    EXPECT_GE(occurrences(text, "LTE Reconnect Interval -1 is reached, reconnect now!"), 1);
    EXPECT_EQ(device.reconnectCount(), 0);
}

// Stopped while a program of the device runs: the program is ended, and its end is no
// failure to act on. A cut simunlock is neither logged nor reported as a failed attempt;
// a cut process list leaves pppd's lock where it is.
TEST_F(Eg91DeviceTest, ProgramsEndedAtStopAreNoFailures) {
    const struct {
        const char* name;
        const char* program;
        bool atStart;  // the first run of the device's loop, before pppd's lock is looked at
    } cases[] = {{"SimUnlock", "/usr/bin/simunlock", false}, {"ProcessList", "/bin/ps", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts working programs back first, because the case before left one that hangs; then the
        // program of this case is replaced.
        layEg91Programs(root);
        layHangingProgram(root, c.program);
        // The failure texts below are searched for in the whole log, so lines of the earlier case
        // must not be in it.
        std::filesystem::remove(root.real("/mnt/config/qv/log/Netwarden.log"));
        root.writeFile("/var/lock/LCK..ttyUSB3", "12345");
        TestNetworkController watcher;
        watcher.setPreferred(NW_ACTIVE_LTE);
        {
            // Each case gets its own device and controller, because the fixture's device has to
            // stay unstarted. The inner scope destroys the device before the log and the recorded
            // calls are judged.
            CCellularEG91Device stopped(&watcher);
            ASSERT_EQ(stopped.startThread(), 0);
            // Waiting for the pid makes sure that the stop arrives while the program is running,
            // not before it starts.
            const pid_t hung = hangingProgramPid(root, kReactionMs);
            ASSERT_GT(hung, 1) << log();
            stopped.stop();
            stopped.join();
            // A failing kill with signal 0 means that the process is gone and also reaped.
            EXPECT_NE(::kill(hung, 0), 0) << "the program runs on";
        }
        const std::string text = log();
        EXPECT_EQ(text.find("PIN unlock failed"), std::string::npos) << text;
        EXPECT_EQ(text.find("FAILURE"), std::string::npos) << text;
        EXPECT_EQ(watcher.count("onActivateFailed(2)"), 0);
        if (c.atStart) {
            EXPECT_EQ(root.readFile("/var/lock/LCK..ttyUSB3"), "12345");
        }
    }
}

// A whole activation inside a network namespace of its own, where the pppd stand-in
// brings up ppp0; which file the name servers come from.
TEST_F(Eg91DeviceTest, ActivationFillsThePppItemsAndTakesNameServersByTheRule) {
    struct Case {
        const char* name;
        const char* configuredPrimary;
        const char* primary;
        const char* secondary;
    };
    const Case cases[] = {
        {"PeerNameServers", "", "10.64.0.53", "10.64.0.54"},
        {"ConfiguredNameServer", "10.9.9.9", "10.9.9.9", ""},
    };
    root.writeFile(kPppdMakeLink, "");
    root.writeFile("/tmp/resolv.conf.auto", "nameserver 10.64.0.53\nnameserver 10.64.0.54\n");
    root.writeFile("/mnt/config/qv/log/ppp-lte.log", "earlier\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new namespace for each case, so that ppp0 of the first connection cannot be in the way
        // of the second.
        NetworkNamespaces namespaces("qveg91");
        const std::string ns = namespaces.add("st");
        ASSERT_FALSE(ns.empty());
        qv_copy_field(profile->device[2].dns.primary, c.configuredPrimary);
        const int startsBefore = controller.count("onActivateStart(2)");
        int reason = -1;
        bool ok = false;
        // On Linux a thread can enter a network namespace by itself, and programs it starts
        // inherit it, so the main test thread keeps its own network. An ASSERT in here leaves just
        // the lambda; ok then stays false and is caught after the join.
        std::thread attempt([&] {
            ASSERT_TRUE(enterNetwork(ns));
            // The state is read only after a successful activation, while pppd is still running;
            // the stop comes last.
            ok = device.activate(reason) && device.fillLteState();
            device.pppd_stop();
        });
        attempt.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(reason, 0);

        const nw_ppp_info* ppp = config->get_active_ppp();
        EXPECT_EQ(qv_field_text(ppp->ppp_iface), "ppp0");
        EXPECT_EQ(qv_field_text(ppp->ppp_tty), "/dev/ttyUSB3");
        EXPECT_GT(ppp->ppp_pid, 1);
        EXPECT_EQ(qv_field_text(ppp->ppp_local), "10.64.64.2");
        EXPECT_EQ(qv_field_text(ppp->ppp_remote), "10.64.64.1");
        // A point-to-point link has a single peer and no subnet, hence the host mask.
        EXPECT_EQ(qv_field_text(config->get_active_ip_wan()->netmask), "255.255.255.255");
        EXPECT_EQ(qv_field_text(profile->device[2].iface), "ppp0");
        EXPECT_EQ(qv_field_text(config->get_active_dns_wan()->primary), c.primary);
        EXPECT_EQ(qv_field_text(config->get_active_dns_wan()->secondary), c.secondary);
        EXPECT_EQ(controller.count("onActivateStart(2)"), startsBefore + 1);
    }
    // The modem was set up with the APN, and the PPP files follow the settings.
    bool apnDefined = false;
    for (const std::string& command : modem.commands())
        apnDefined |= command == "AT+CGDCONT=1,\"IP\",\"internet\"";
    EXPECT_TRUE(apnDefined);
    EXPECT_NE(root.readFile("/mnt/config/qv/config/dialer/lte-connect-chat")
                  .find("'OK' 'AT+CGDCONT=1,\"IP\",\"internet\"'\n"),
              std::string::npos);
    // The first connection's pppd log was kept before the second one started.
    const std::string kept = root.readFile("/mnt/config/qv/log/ppp-lte.log");
    // rfind with position 0 tests for a prefix: the earlier text is kept and the first pppd's log
    // follows directly.
    EXPECT_EQ(kept.rfind("earlier\npppd 2.4.9 started", 0), 0u) << kept;
    // There were two connections but just one copy, because a log is kept when the next pppd is
    // about to start; that of the second connection has not been copied yet.
    EXPECT_EQ(occurrences(kept, "\nUsing interface ppp0\n"), 1) << kept;
    EXPECT_FALSE(root.exists("/var/lock/LCK..ttyUSB3"));
}

// The loop carries the WAN over ppp0 until the received-bytes counter stalls, then gives
// it up, ends pppd and activates again.
TEST_F(Eg91DeviceTest, StalledCounterBreaksTheLinkAndANewAttemptFollows) {
    root.writeFile(kPppdMakeLink, "");
    root.writeFile("/sys/class/net/ppp0/carrier", "1\n");
    // This is a plain file that nobody updates, so the counter stays at 1000 and the link looks
    // stalled once the receive timeout is over.
    root.writeFile("/sys/class/net/ppp0/statistics/rx_bytes", "1000\n");
    profile->device[2].dialup.timeout_receive = 1;
    NetworkNamespaces namespaces("qveg91");
    const std::string ns = namespaces.add("loop");
    ASSERT_FALSE(ns.empty());
    loop = std::thread([this, ns] {
        // If the namespace cannot be entered the loop does not run at all, so it cannot touch the
        // host's network; the wait below then fails.
        if (enterNetwork(ns))
            device.run();
    });
    ASSERT_TRUE(waitUntil([&] { return controller.count("onDeviceActivated(2)") == 1; },
                          kReactionMs * 2, 10));
    EXPECT_EQ(controller.activeDevice(), NW_ACTIVE_LTE);
    // Remembered now, because the next activation replaces the pid in the shared items, and the
    // end of the first pppd is checked after the break.
    const pid_t first = config->get_active_ppp()->ppp_pid;
    EXPECT_GT(first, 1);
    EXPECT_EQ(qv_field_text(config->get_active_ppp()->ppp_local), "10.64.64.2");

    ASSERT_TRUE(waitUntil([&] { return controller.count("onDeviceDisconnected(2)") >= 1; },
                          kReactionMs, 10));
    EXPECT_TRUE(waitUntil([&] { return !alive(first); }, kReactionMs, 10));
    ASSERT_TRUE(waitUntil([&] { return controller.count("onDeviceActivated(2)") == 2; },
                          kReactionMs * 2, 10));
    device.stop();
    loop.join();

    const std::string text = log();
    EXPECT_NE(text.find("No rx_bytes received in "), std::string::npos);
    EXPECT_NE(text.find("LTE Modem connection broken."), std::string::npos);
    EXPECT_EQ(occurrences(text, "LTE Activate result: SUCCESS, reason=0"), 2);
    EXPECT_EQ(controller.count("onActivateStart(2)"), 2);
    EXPECT_EQ(controller.count("onActivateFailed(2)"), 0);
}

// A pppd log line that ends the connection, and its reason.
TEST_F(Eg91DeviceTest, PppdLogLinesFailTheActivationWithTheirReason) {
    struct Case {
        const char* line;
        int reason;
        size_t before;  // bytes on the line before the text
    };
    // The last case starts the 25-character text at byte 4083. Twelve characters, "PAP authenti",
    // fit before byte 4095 and the rest follows, so a reader that searched each piece of that size
    // alone would miss it.
    const Case cases[] = {
        {"PAP authentication failed", 26, 0},
        {"LCP terminated by peer", 29, 0},
        {"Connect script failed", 19, 0},
        {"No response to 2 echo-requests", 18, 0},
        // The text runs across 4095 bytes into the line.
        {"PAP authentication failed", 26, 4083},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.line << " after " << c.before << " bytes");
        root.writeFile(kPppdFailLine, std::string(c.before, 'x') + c.line + "\n");
        int reason = -1;
        EXPECT_FALSE(device.activate(reason));
        EXPECT_EQ(reason, c.reason);
        // The pppd of the attempt ends (its last signal may still be on its way).
        EXPECT_TRUE(waitUntil(
            [&] {
                return !root.exists(kPppdPidFile) ||
                       !alive(std::atoi(root.readFile(kPppdPidFile).c_str()));
            },
            30000));
    }
}

// The APN changes while an attempt runs (a new profile's APN passes the same check, so
// the change is one a modem takes): the attempt keeps to the copy it checked, on the AT
// port and in chat's script.
TEST_F(Eg91DeviceTest, AttemptSendsOnlyTheApnItChecked) {
    const char* const changedApn = "changed.apn";
    // profile points into the shared segment, so subtracting the member's offset gives the start
    // of the segment and with it access to new_profile.
    auto* segment = reinterpret_cast<shm_netwarden_data*>(reinterpret_cast<char*>(profile) -
                                                          offsetof(shm_netwarden_data, profile));
    // The pending profile starts as a copy of the current one, so that the APN is the one setting
    // that differs when it is applied.
    std::memcpy(&segment->new_profile, profile, sizeof segment->new_profile);
    qv_copy_field(segment->new_profile.device[2].dialup.apn, changedApn);
    // Applied as the modem answers the attempt's first capability read.
    modem.onCommand([this](const std::string& command) {
        if (command == "AT+CCID")
            config->apply_new_profile();
    });
    int reason = -1;
    EXPECT_TRUE(device.activate(reason)) << log();
    EXPECT_EQ(reason, 0);
    // Shows that the switch really happened during the attempt; without it the checks below would
    // pass without proving anything.
    ASSERT_EQ(qv_field_text(profile->device[2].dialup.apn), changedApn);
    int defined = 0;
    for (const std::string& command : modem.commands()) {
        defined += command == "AT+CGDCONT=1,\"IP\",\"internet\"";
        EXPECT_EQ(command.find(changedApn), std::string::npos) << command;
    }
    // Exactly one definition with the old APN, so it was neither left out nor sent again after the
    // change.
    EXPECT_EQ(defined, 1);
    EXPECT_NE(root.readFile("/mnt/config/qv/config/dialer/lte-connect-chat")
                  .find("'OK' 'AT+CGDCONT=1,\"IP\",\"internet\"'\n"),
              std::string::npos);
}

TEST_F(Eg91DeviceTest, UnusableApnFailsBeforeTheModemIsTouched) {
    // Inside AT+CGDCONT this value would close the quoted APN and add another field. The empty
    // call and command lists below show that the check comes before the power cycle and before the
    // first AT command.
    qv_copy_field(profile->device[2].dialup.apn, "x\",\"y");
    int reason = -1;
    EXPECT_FALSE(device.activate(reason));
    EXPECT_EQ(reason, 2);
    EXPECT_TRUE(eg91Calls(root).empty());
    EXPECT_TRUE(modem.commands().empty());
    EXPECT_FALSE(root.exists("/etc/ppp/peers/lte"));
    EXPECT_NE(log().find("LTE dial-up APN cannot be used"), std::string::npos);
}

}  // namespace
