// The ELS cellular device against a modem played on a pseudo-terminal, the real
// simunlock, radiopwr and modemprobe under the sandbox root, and a pppd stand-in that runs
// Debian's chat on the modem and brings up a veth ppp0 to a far namespace.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cellular_common.h"
#include "cellular_device.h"
#include "els_modem.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "ppp_peers.h"
#include "pty_modem.h"
#include "pty_peer.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"

namespace {

// Bounds a wait that covers a whole activation attempt. kReactionMs is the shorter bound, for the
// device's reaction to one event.
constexpr int kActivationMs = 60000;
// The APN a new profile brings while an attempt runs.
constexpr const char kChangedApn[] = "changed.apn";

// The segment's new profile, where the web interface puts a profile to apply.
nw_profile& newProfile(nw_profile* profile) {
    // Goes back from the profile member to the start of the segment around it. The pointer must
    // therefore be that member itself, as get_profile() returns it; for a copy of a profile the
    // result would point at unrelated memory.
    auto* segment = reinterpret_cast<shm_netwarden_data*>(reinterpret_cast<char*>(profile) -
                                                          offsetof(shm_netwarden_data, profile));
    return segment->new_profile;
}
constexpr int kReactionMs = 20000;

// Joins a device to its three surroundings: the board's files in the sandbox root, the modem on a
// pseudo-terminal answering from els, and a controller that records the device's reports. A test
// calls one step of the device directly, or runs the whole loop in the thread named loop.
class CellularDeviceTest : public SandboxTest {
protected:
    // Lays down the unit file and the board before the configuration is fetched, then sets a plain
    // profile: no user, no password, no PIN, and the receive watchdog off through a timeout of 0.
    // Tests change single fields from this base, so a new default here reaches them all.
    void SetUp() override {
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
        layElsBoard(root);
        config = CNetworkConfiguration::get_instance();
        profile = config->get_profile();
        ASSERT_NE(profile, nullptr);
        profile->connectivity = NW_CONNECTIVITY_CELLULAR;
        nw_dialup_info& dialup = profile->device[NW_DEVICE_LTE].dialup;
        qv_copy_field(dialup.apn, "internet");
        qv_copy_field(dialup.phone_number, "*99#");
        qv_copy_field(dialup.username, "");
        qv_copy_field(dialup.password, "");
        qv_copy_field(dialup.pin_code, "");
        dialup.reconnect = 1;
        dialup.timeout_receive = 0;
        controller.setPreferred(NW_ACTIVE_LTE);
    }

    // The loop has to end before the configuration is released, as its thread works on the profile
    // and the active state held there.
    void TearDown() override {
        stopDevice();
        CNetworkConfiguration::release_instance();
    }

    // The modem on the AT and data port.
    void startModem() {
        // The handler asks els at each command, so a reply changed with els.set() counts from the
        // next command on, even while the loop runs.
        modem = std::make_unique<PtyModem>("/dev/ttyACM0",
                                           [this](const std::string& c) { return els.answer(c); });
        ASSERT_TRUE(modem->isOpen());
    }

    // The stop request comes first, since the join waits for run() to return. The joinable() check
    // lets a test call this itself before TearDown does, and covers tests that start no loop.
    void stopDevice() {
        device.stop();
        if (loop.joinable())
            loop.join();
    }

    nw_dialup_info& dialup() { return profile->device[NW_DEVICE_LTE].dialup; }
    // A log not yet written counts as empty text, so polling for a line can begin before the
    // device has logged anything.
    std::string log() const {
        return root.exists("/mnt/config/qv/log/Netwarden.log")
                   ? root.readFile("/mnt/config/qv/log/Netwarden.log")
                   : "";
    }
    // A board path inside the root, as the device writes it into pppd's files.
    std::string rooted(const std::string& boardPath) const { return root.path() + boardPath; }

    ScopedEnv scale{"QV_TIME_SCALE", "100"};
    ElsModem els;
    std::unique_ptr<PtyModem> modem;
    TestNetworkController controller;
    // Takes the controller's address, so controller has to stay declared above it: members are
    // built in this order and destroyed in reverse, and the device must not outlive what it
    // reports to.
    CCellularDevice device{&controller};
    CNetworkConfiguration* config = nullptr;
    nw_profile* profile = nullptr;
    std::thread loop;
};

// ---- the files written for pppd and chat ----

struct PppFilesCase {
    // One set of dial-up values and the lines they must produce. The name also becomes part of the
    // test's name, so it is limited to letters, digits and underscores.
    const char* name;
    const char* phone;
    const char* user;
    const char* password;
    const char* userLine;     // peer file's first line, null when none
    const char* secretsLine;  // null when none is written
};

// In the last row the user a b"c\d has to appear as "a b\"c\\d": the quote and the backslash each
// gain a backslash, the blank needs none inside the quotes. The password p'w #x goes in unchanged,
// as the double quotes cover its apostrophe and hash. A user without a password gets a user line
// but no secret.
const PppFilesCase kPppFilesCases[] = {
    {"UserAndPassword", "*99#", "user1", "secret", "user \"user1\"", "\"user1\"\t*\t\"secret\"\n"},
    {"NoUser", "*99#", "", "", nullptr, nullptr},
    {"UserWithoutPassword", "*99#", "user1", "", "user \"user1\"", nullptr},
    {"EmptyPhoneNumber", "", "user1", "secret", "user \"user1\"", "\"user1\"\t*\t\"secret\"\n"},
    {"QuotesBlanksAndBackslashes", "*99***1#", "a b\"c\\d", "p'w #x", "user \"a b\\\"c\\\\d\"",
     "\"a b\\\"c\\\\d\"\t*\t\"p'w #x\"\n"},
};

// GoogleTest finds this function by the type of its argument and uses it for the parameter in its
// messages; without it a failure would show the struct's raw bytes.
void PrintTo(const PppFilesCase& c, std::ostream* os) {
    *os << c.name;
}

class PppFilesTest : public CellularDeviceTest,
                     public ::testing::WithParamInterface<PppFilesCase> {};

// Compares whole files, so an option added, dropped or moved fails here. Paths in the expected
// texts carry the sandbox root, since pppd and chat are given real paths.
TEST_P(PppFilesTest, FilesMatchTheirGoldenTexts) {
    const PppFilesCase& c = GetParam();
    qv_copy_field(dialup().phone_number, c.phone);
    qv_copy_field(dialup().username, c.user);
    qv_copy_field(dialup().password, c.password);
    // A line of the secrets file that is not ours stays.
    root.writeFile("/etc/ppp/pap-secrets", "# client\tserver\tsecret\n");

    ASSERT_EQ(device.writePppFiles(), 1) << log();
    ASSERT_EQ(device.writePppFiles(), 1) << log();  // rewritten, secrets not doubled

    const std::string chat = rooted("/usr/sbin/chat") + " -V -v -f ";
    // Without a user name the first line is missing altogether, and the file starts with the port.
    std::string peer = c.userLine ? std::string(c.userLine) + "\n" : "";
    peer += rooted("/dev/ttyACM0") +
            "\n"
            "lcp-echo-interval 3\nlcp-echo-failure 2\n921600\nlock\nnocrtscts\nlocal\npassive\n"
            "novj\ndefaultroute\nnoauth\nhide-password\npersist\nholdoff 10\nchild-timeout 3\n"
            "debug\nnoipdefault\nusepeerdns\n"
            "logfile " +
            rooted("/tmp/ppp-lte.log") + "\nconnect \"" + chat +
            rooted("/mnt/config/qv/config/dialer/lte-connect-chat") + "\"\ndisconnect \"" + chat +
            rooted("/mnt/config/qv/config/dialer/lte-disconnect-chat") + "\"\n";
    EXPECT_EQ(root.readFile("/etc/ppp/peers/lte"), peer);

    // With an empty phone number there is nothing to dial: the dialer directory is made but holds
    // no scripts. The peer file is the same as for the other rows and still names both script
    // paths.
    const bool scripts = c.phone[0] != '\0';
    EXPECT_EQ(root.exists("/mnt/config/qv/config/dialer/lte-connect-chat"), scripts);
    EXPECT_EQ(root.exists("/mnt/config/qv/config/dialer/lte-disconnect-chat"), scripts);
    EXPECT_TRUE(root.exists("/mnt/config/qv/config/dialer"));
    if (scripts) {
        EXPECT_EQ(root.readFile("/mnt/config/qv/config/dialer/lte-connect-chat"),
                  "SAY 'Calling the peer'\nABORT 'BUSY'\nABORT 'NO DIALTONE'\n"
                  "ABORT 'NO DIAL TONE'\nABORT 'NO ANSWER'\nABORT 'NO CARRIER'\nABORT 'ERROR'\n"
                  "ABORT 'DELAYED'\nREPORT CONNECT\nSAY '\\nStarting LTE connect script'\n"
                  "'' 'AT'\n'OK' 'ATZ'\nSAY '\\nInitialize LTE'\nSAY '\\nDialing...'\n"
                  "'OK' 'ATDT" +
                      std::string(c.phone) +
                      "'\nSAY '\\nWaiting for CONNECT...'\nCONNECT ''\nSAY '\\nConnected'\n");
        // Hanging up sends a line break three times, then the escape and hang-up command three
        // times, expecting no reply in between. Unlike the connect script it does not abort on NO
        // CARRIER or ERROR.
        EXPECT_EQ(root.readFile("/mnt/config/qv/config/dialer/lte-disconnect-chat"),
                  "ABORT 'BUSY'\nABORT 'NO DIALTONE'\nABORT 'NO DIAL TONE'\nABORT 'NO ANSWER'\n"
                  "ABORT 'DELAYED'\n'' '\\K'\n'' '\\K'\n'' '\\K'\n'' '+++ATH'\n'' '+++ATH'\n"
                  "'' '+++ATH'\n");
    }

    // Both secrets files get the same line. In pap-secrets it follows the foreign line written
    // above; chap-secrets did not exist, so it holds this line alone, or stays missing when there
    // is no secret.
    const std::string secret = c.secretsLine ? c.secretsLine : "";
    EXPECT_EQ(root.readFile("/etc/ppp/pap-secrets"), "# client\tserver\tsecret\n" + secret);
    if (c.secretsLine)
        EXPECT_EQ(root.readFile("/etc/ppp/chap-secrets"), secret);
    else
        EXPECT_FALSE(root.exists("/etc/ppp/chap-secrets"));
}

// Names each instance after its row rather than its index, so a failing case can be picked with a
// filter and keeps its name when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Settings, PppFilesTest, ::testing::ValuesIn(kPppFilesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values the files cannot carry: the activation fails and nothing is written.
struct RefusedCase {
    // The texts are set as dial-up fields; logged is the message expected exactly once.
    const char* name;
    const char* phone;
    const char* user;
    const char* password;
    const char* logged;
};

// Each value would change the structure of a file rather than fill a field. The quote in the first
// phone number ends the dial string of the chat script and the rest becomes a script line of its
// own; the line end in the user name would start a new pppd option.
const RefusedCase kRefusedCases[] = {
    {"PhoneNumberWithQuote", "*99#'\nABORT 'OK", "", "", "LTE phone number cannot be dialled"},
    {"PhoneNumberWithLetters", "*99#;x", "", "", "LTE phone number cannot be dialled"},
    {"UserWithLineEnd", "*99#", "u\nplugin evil.so", "p",
     "LTE user name or password holds control characters"},
    {"PasswordWithCarriageReturn", "*99#", "u", "p\rq",
     "LTE user name or password holds control characters"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedDialupTest : public CellularDeviceTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

// The values are judged before the first file is opened, which is why all four files must be
// missing, not just the one the bad value belongs to.
TEST_P(RefusedDialupTest, ActivationFailsWithNothingWritten) {
    const RefusedCase& c = GetParam();
    qv_copy_field(dialup().phone_number, c.phone);
    qv_copy_field(dialup().username, c.user);
    qv_copy_field(dialup().password, c.password);
    // Starts at a value no outcome uses here, so the 2 below can only come from the call.
    int reason = -1;
    EXPECT_EQ(device.connectPpp(reason), 0);
    EXPECT_EQ(reason, 2);
    EXPECT_EQ(occurrences(log(), c.logged), 1) << log();
    EXPECT_FALSE(root.exists("/etc/ppp/peers/lte"));
    EXPECT_FALSE(root.exists("/etc/ppp/pap-secrets"));
    EXPECT_FALSE(root.exists("/etc/ppp/chap-secrets"));
    EXPECT_FALSE(root.exists("/mnt/config/qv/config/dialer/lte-connect-chat"));
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedDialupTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the modem items ----

struct CapabilityCase {
    const char* name;
    // Replies that replace the modem's usual ones for single commands; std::nullopt makes the
    // modem say nothing to that command. Rows with an empty list read the usual replies.
    std::vector<std::pair<const char*, std::optional<std::string>>> answers;
    const char* iccid;
    const char* imsi;
    const char* imei;
    const char* mnc;
    const char* signal;
    const char* model;
    int deviceModel;
    bool lte4g;
};

// The rows change one or two replies each and show how items are cut. A CCID of 22 digits loses
// its last two, an IMEI of 26 digits is kept to 17, and the quoted operator 3104109999 is kept to
// 310. Too short a CCID, IMSI or IMEI leaves its field empty instead of holding a part. In the 3G
// form of the AT^SMONI reply the operator part is the sixth value, 410.
const CapabilityCase kCapabilityCases[] = {
    {"QuotedCcid4GAndSignal",
     {},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"CcidWithoutQuotesCut",
     {{"AT+CCID", PtyModem::ok("+CCID: 8901410321111851072099")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"CcidLineTooShort",
     {{"AT+CCID", PtyModem::ok("+CCID: 89014103211")}},
     "",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"ShortImsiAndImei",
     {{"AT+CIMI", PtyModem::ok("310410123456")}, {"AT+CGSN", PtyModem::ok("+CGSN: 3567890")}},
     "89014103211118510720",
     "",
     "",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"ImeiAfterColonLongCut",
     {{"AT+CGSN", PtyModem::ok("+CGSN: 35678901234567890123456789")}},
     "89014103211118510720",
     "310410123456789",
     "35678901234567890",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"Smoni3G",
     {{"AT^SMONI", PtyModem::ok("^SMONI: 3G,10737,-87,-5.5,310,410,2A1F,-70")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "410",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     false},
    {"SmoniSearch",
     {{"AT^SMONI", PtyModem::ok("^SMONI: 4G,SEARCH")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"SmoniLongOperatorCut",
     {{"AT^SMONI", PtyModem::ok("^SMONI: 4G,5230,13,10,10,FDD,\"3104109999\",410")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"SignalUnknown",
     {{"AT+CSQ", PtyModem::ok("+CSQ: 99,99")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "Not detectable (99)",
     "ELS61-US",
     CCellularDevice::ModelEls61US,
     true},
    {"Els31V",
     {{"AT+CGMM", PtyModem::ok("ELS31-V")}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ELS31-V",
     CCellularDevice::ModelEls31V,
     true},
    {"ModelErrors",
     {{"AT+CGMM", PtyModem::error()}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "ERROR",
     CCellularDevice::ModelUnknown,
     true},
    {"ModelSilent",
     {{"AT+CGMM", std::nullopt}},
     "89014103211118510720",
     "310410123456789",
     "356789012345678",
     "310",
     "-73",
     "",
     CCellularDevice::ModelUnknown,
     true},
};

void PrintTo(const CapabilityCase& c, std::ostream* os) {
    *os << c.name;
}

class CapabilityTest : public CellularDeviceTest,
                       public ::testing::WithParamInterface<CapabilityCase> {};

// Reads all items in one pass and checks every field, so a row that alters one reply also shows
// that the other fields are not disturbed by it.
TEST_P(CapabilityTest, ItemsAreReadAndCutToTheirFields) {
    const CapabilityCase& c = GetParam();
    for (const auto& [command, reply] : c.answers)
        els.set(command, reply);
    startModem();
    device.getGenericCapabilities();

    const nw_modem_info* m = config->get_active_modem();
    EXPECT_EQ(qv_field_text(m->iccid), c.iccid);
    EXPECT_EQ(qv_field_text(m->imsi), c.imsi);
    EXPECT_EQ(qv_field_text(m->imei), c.imei);
    // The MEID has no column of its own: it is expected to carry the same text as the IMEI, empty
    // when that is too short.
    EXPECT_EQ(qv_field_text(m->meid), c.imei);
    EXPECT_EQ(qv_field_text(m->mnc), c.mnc);
    EXPECT_EQ(qv_field_text(m->signal), c.signal);
    EXPECT_EQ(qv_field_text(m->model), c.model);
    EXPECT_EQ(qv_field_text(m->datamode), "LTE Cat 1");
    EXPECT_EQ(qv_field_text(m->firmware), "REVISION 01.000");
    EXPECT_EQ(device.model(), c.deviceModel);
    // Follows the AT^SMONI reply: 3G in it clears the flag, while a 4G cell still searching keeps
    // it. Registration later picks its query by this flag.
    EXPECT_EQ(device.lte4g(), c.lte4g);
    EXPECT_EQ(controller.count("onDeviceInfoUpdated(2)"), 1);
    // The port is given back.
    EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyACM0"));
    // The signal is read at the first try even for 99,99, since an unknown level is an answer and
    // not an error.
    const std::string text = log();
    EXPECT_NE(text.find("get_signal_strength: tries=1, response=+CSQ:"), std::string::npos) << text;
    EXPECT_LT(text.find("LTE get_generic_capabilities start"),
              text.find("LTE get_generic_capabilities end"));
}

INSTANTIATE_TEST_SUITE_P(Replies, CapabilityTest, ::testing::ValuesIn(kCapabilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same values are expected as from whole replies, so an item must not be judged on the first
// piece that arrives.
TEST_F(CellularDeviceTest, RepliesInSmallPiecesAreJoined) {
    startModem();
    modem->setChunks(3, 1);
    device.getGenericCapabilities();
    const nw_modem_info* m = config->get_active_modem();
    EXPECT_EQ(qv_field_text(m->iccid), "89014103211118510720");
    EXPECT_EQ(qv_field_text(m->signal), "-73");
    EXPECT_EQ(qv_field_text(m->model), "ELS61-US");
}

TEST_F(CellularDeviceTest, SilentModemLeavesTheItemsEmpty) {
    startModem();
    // A leftover from an earlier modem. The empty text expected below then shows that the field
    // was cleared, where an untouched field would still begin with x.
    config->get_active_modem()->imsi[0] = 'x';
    els.setSilent(true);
    device.getGenericCapabilities();
    const nw_modem_info* m = config->get_active_modem();
    EXPECT_EQ(qv_field_text(m->imsi), "");
    EXPECT_EQ(qv_field_text(m->model), "");
    EXPECT_EQ(qv_field_text(m->signal), "");
    EXPECT_EQ(device.model(), CCellularDevice::ModelUnknown);
    // Silence is no "ERROR": each item is asked once.
    EXPECT_EQ(modem->count("AT+CIMI"), 1);
}

// ERROR is an answer, unlike silence, and is worth asking again: three queries in all, one log
// line that names the last try, and an empty field rather than the text ERROR.
TEST_F(CellularDeviceTest, ErrorRepliesAreTriedThreeTimes) {
    els.set("AT+CIMI", PtyModem::error());
    startModem();
    device.getGenericCapabilities();
    EXPECT_EQ(modem->count("AT+CIMI"), 3);
    EXPECT_EQ(qv_field_text(config->get_active_modem()->imsi), "");
    EXPECT_EQ(occurrences(log(), "get_imsi: tries=3, response=ERROR"), 1) << log();
}

// A modem that echoes every command and answers OK, until "ATI1": from then on it never
// stops writing, until quiet().
class FloodingModem {
public:
    // With the master side non-blocking, a read without input returns at once and the flood can go
    // on, and a write to a full port returns instead of holding the thread, which the destructor
    // has to join.
    explicit FloodingModem(const std::string& boardLink) : pty_(boardLink) {
        const int fd = pty_.masterFd();
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the join because serve() looks at it once per turn. The longest pause
    // in a turn is the 5 ms poll, so the join is short.
    ~FloodingModem() {
        stop_ = true;
        thread_.join();
    }
    FloodingModem(const FloodingModem&) = delete;
    FloodingModem& operator=(const FloodingModem&) = delete;

    bool isOpen() const { return pty_.isOpen(); }
    bool flooded() const { return flooded_; }
    // The bytes the port took since "ATI1".
    size_t written() const { return written_; }
    // Ends the flood for good: from here on commands are answered as they were before ATI1.
    void quiet() { quiet_ = true; }

private:
    // Each turn takes the input first and writes after it, so commands are noticed even during the
    // flood. The flag that starts the flood is set here and stays set; quiet() overrides it.
    void serve() {
        // One line of the flood is 30 bytes long, so 137 copies make 4110 bytes, the first length
        // not below 4096. Each copy holds a complete OK line, so a reader that waits for OK sees
        // one again and again.
        std::string flood;
        while (flood.size() < 4096)
            flood += "+FLOOD: 0123456789abcdef\r\nOK\r\n";
        std::string line;
        while (!stop_) {
            char bytes[256];
            // With nothing to read n is -1: the loop below does not run, and the idle branch
            // further down takes over.
            const ssize_t n = ::read(pty_.masterFd(), bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i) {
                // Lines end at CR and the LF is skipped, so CR LF counts as one end and a lone CR
                // works too.
                if (bytes[i] == '\n')
                    continue;
                if (bytes[i] != '\r') {
                    line += bytes[i];
                    continue;
                }
                // Empty lines get no answer, and neither does a command during the flood, whose OK
                // lines stand in for replies.
                if (!line.empty() && !(flooded_ && !quiet_))
                    send(line + "\r\r\nOK\r\n");
                // Set after the answer is sent, so ATI1 itself still gets its echo and OK, and
                // these bytes are not counted in written().
                flooded_ = flooded_ || line == "ATI1";
                line.clear();
            }
            if (flooded_ && !quiet_) {
                // Does not pause while flooding; send() waits when the port is full. Without a
                // flood the other branch waits up to 5 ms for input instead of spinning.
                send(flood);
            } else if (n <= 0) {
                pollfd p{pty_.masterFd(), POLLIN, 0};
                ::poll(&p, 1, 5);
            }
        }
    }
    // Writes as much as the port takes at once; waits only while it takes nothing.
    void send(const std::string& bytes) {
        // A short write is not made up for: the bytes the port did not take are dropped and the
        // next flood starts from its first byte. Only the amount matters here, not whole lines.
        const ssize_t n = ::write(pty_.masterFd(), bytes.data(), bytes.size());
        if (n > 0 && flooded_)
            written_ += static_cast<size_t>(n);
        if (n <= 0) {
            pollfd p{pty_.masterFd(), POLLOUT, 0};
            ::poll(&p, 1, 1);
        }
    }

    // The pty has to be there before the thread starts and stay until it is joined. The flags and
    // the count are atomic because the test reads or sets them while serve() runs.
    PtyPeer pty_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> quiet_{false};
    std::atomic<bool> flooded_{false};
    std::atomic<size_t> written_{0};
    std::thread thread_;
};

// The rest of the long "ATI1" reply is dropped before the next command, a bounded amount
// even when the port never falls silent; the port is given back.
TEST_F(CellularDeviceTest, DropOfAPortThatNeverFallsSilentIsBounded) {
    // The device asks ATI1 among its items, which sets the flood off. A drop that waited for
    // silence would not come back, so the bound on its reads is what ends it.
    FloodingModem modem("/dev/ttyACM0");
    ASSERT_TRUE(modem.isOpen());
    std::atomic<bool> returned{false};
    // The reading runs on a thread of its own so that the wait below can give up after its 60
    // seconds and fail the test, where a direct call would hang it.
    std::thread reader([&] {
        device.getGenericCapabilities();
        returned = true;
    });
    const bool inTime = waitUntil([&] { return returned.load(); }, 60000, 10);
    modem.quiet();  // lets a reader that is still draining return
    reader.join();
    // Taken before quiet(), so a return made possible by the silence does not pass as one in time.
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(modem.flooded());
    // The drop takes at most 50 x 2 KiB; beyond that only what the port's buffers hold and
    // the two later replies could have left the modem.
    EXPECT_LE(modem.written(), 512u * 1024u);
    // The lock file must be gone although the port never fell silent, or the port would stay
    // refused to the programs used afterwards.
    EXPECT_FALSE(root.exists("/var/lock/LOCK..ttyACM0"));
    EXPECT_NE(log().find("LTE get_generic_capabilities end"), std::string::npos) << log();
}

// ---- registration ----

struct RegistrationCase {
    const char* name;
    // The replies to successive registration queries, each the mode and the state.
    std::vector<std::string> states;
    bool registered;
    int queries;  // AT+CEREG? sent at least
};

// State 1 is the home network and 5 is roaming; 2 is searching and 3 is denied. Denied is not
// treated as final: the third row asks again after 0,3 and registers on the following 0,1.
const RegistrationCase kRegistrationCases[] = {
    {"HomeAtOnce", {"0,1"}, true, 1},
    {"SearchingThenRoaming", {"0,2", "0,2", "0,5"}, true, 3},
    {"DeniedThenHome", {"0,3", "0,1"}, true, 2},
};

void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistrationTest : public CellularDeviceTest,
                         public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, HomeOrRoamingRegisters) {
    const RegistrationCase& c = GetParam();
    els.setRegistration(c.states);
    startModem();
    EXPECT_EQ(device.registerNetwork(dialup()), c.registered ? 1 : 0);
    // One query for each listed state, no more: asking stops at the first 1 or 5, which is the
    // last entry of every row.
    EXPECT_EQ(modem->count("AT+CEREG?"), c.queries);
    EXPECT_EQ(modem->count("AT+CFUN=1"), 1);
    EXPECT_NE(log().find("AT+CFUN=1 bRet: 1"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(States, RegistrationTest, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The modem stays at searching, so nothing but the profile update can end this registration.
TEST_F(CellularDeviceTest, NotRegisteredEndsOnProfileUpdate) {
    els.setRegistration({"0,2"});
    startModem();
    // Waits for three queries before it raises the flag, so the update meets a registration well
    // under way and the flag has to be noticed between queries.
    std::thread update([&] {
        waitUntil([&] { return modem->count("AT+CEREG?") >= 3; }, kReactionMs);
        controller.setUpdatingProfile(true);
    });
    EXPECT_EQ(device.registerNetwork(dialup()), 0);
    update.join();
    EXPECT_GE(modem->count("AT+CEREG?"), 3);
    EXPECT_GE(controller.count("startWaitingUpdateProfile(2)"), 1);
}

// The AT^SMONI reply read by getGenericCapabilities() clears lte4g(), and registerNetwork() then
// asks AT+CREG? in place of AT+CEREG?. The latter answers ERROR here, so the wrong query could not
// register.
TEST_F(CellularDeviceTest, ThreeGAsksCreg) {
    els.set("AT^SMONI", PtyModem::ok("^SMONI: 3G,10737,-87,-5.5,310,410,2A1F,-70"));
    els.set("AT+CREG?", PtyModem::ok("+CREG: 0,5"));
    els.set("AT+CEREG?", PtyModem::error());
    startModem();
    device.getGenericCapabilities();
    ASSERT_FALSE(device.lte4g());
    EXPECT_EQ(device.registerNetwork(dialup()), 1);
    EXPECT_EQ(modem->count("AT+CREG?"), 1);
    EXPECT_EQ(modem->count("AT+CEREG?"), 0);
}

// The order is what counts: the modem is detached, context 1 gets the APN, the modem is attached
// again, and registration is asked after that.
TEST_F(CellularDeviceTest, Els61ResetsTheApnBeforeRegistering) {
    startModem();
    device.getGenericCapabilities();
    ASSERT_EQ(device.model(), CCellularDevice::ModelEls61US);
    EXPECT_EQ(device.registerNetwork(dialup()), 1);
    const std::vector<std::string> sent = modem->commands();
    // Gives the place of the first occurrence. A command that was not sent gives sent.size(),
    // which is past every place, so it fails when it stands on the left of a comparison.
    const auto at = [&](const std::string& c) {
        return std::find(sent.begin(), sent.end(), c) - sent.begin();
    };
    EXPECT_LT(at("AT+CGATT=0"), at("AT+CGDCONT=1,\"IP\",\"internet\""));
    EXPECT_LT(at("AT+CGDCONT=1,\"IP\",\"internet\""), at("AT+CGATT=1"));
    EXPECT_LT(at("AT+CGATT=1"), at("AT+CEREG?"));
    EXPECT_NE(log().find("apn reset success"), std::string::npos);
}

// ---- the SIM through the real simunlock ----

struct SimCase {
    const char* name;
    const char* simPin;      // "" : no PIN needed
    const char* configPin;   // dialup.pin_code
    int unlockStatus;        // simunlock's exit status as logged
    const char* pinCommand;  // the AT+CPIN= sent, null when none
};

// Status 0 covers both a SIM without a PIN and one that took it; 1 is a PIN that failed and 2 a
// PIN that is needed but not configured. The last row also ends with 1, yet sends nothing, as the
// quote would end the parameter of the command.
const SimCase kSimCases[] = {
    {"NoPinNeeded", "", "", 0, nullptr},
    {"NoPinNeededPinGiven", "", "1234", 0, nullptr},
    {"RightPin", "1234", "1234", 0, "AT+CPIN=\"1234\""},
    {"WrongPin", "1234", "4321", 1, "AT+CPIN=\"4321\""},
    {"PinNeededNoneGiven", "1234", "", 2, nullptr},
    {"PinWithQuoteNeverSent", "1234", "12\";+", 1, nullptr},
};

void PrintTo(const SimCase& c, std::ostream* os) {
    *os << c.name;
}

class SimTest : public CellularDeviceTest, public ::testing::WithParamInterface<SimCase> {};

// Runs a whole attempt, as the status of simunlock decides two things further on: whether
// registration is tried at all, and whether the modem is to be power cycled.
TEST_P(SimTest, UnlockDecidesTheAttempt) {
    const SimCase& c = GetParam();
    els.setSimPin(c.simPin);
    qv_copy_field(dialup().pin_code, c.configPin);
    startModem();
    int reason = -1;
    bool cycle = false;
    EXPECT_EQ(device.activate(reason, cycle), 0);  // no pppd: the data link fails later
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "handle_pin_required, response=" + std::to_string(c.unlockStatus)),
              1)
        << text;
    // Counted over everything the modem received, from the device as well as simunlock. One try at
    // most may go out, since a SIM locks itself after a few wrong PINs.
    int pinCommands = 0;
    for (const std::string& command : modem->commands())
        if (command.rfind("AT+CPIN=", 0) == 0) {
            ++pinCommands;
            EXPECT_EQ(command, c.pinCommand ? c.pinCommand : "");
        }
    EXPECT_EQ(pinCommands, c.pinCommand ? 1 : 0);
    if (c.unlockStatus == 0) {
        // The attempt got past the SIM and through registration and then found no data link, which
        // is no ground for a power cycle.
        EXPECT_EQ(reason, 21);
        EXPECT_FALSE(cycle);
        EXPECT_GE(modem->count("AT+CEREG?"), 1);
    } else {
        EXPECT_EQ(reason, 27);
        // A failed unlock asks for a power cycle and ends the attempt before the first
        // registration query.
        EXPECT_TRUE(cycle);
        EXPECT_EQ(occurrences(text, "SIM PIN unlock failed"), 1);
        EXPECT_EQ(modem->count("AT+CEREG?"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sims, SimTest, ::testing::ValuesIn(kSimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped while a program of the device runs: the program is ended, and its end is no
// failure to act on. A cut simunlock is neither logged nor reported as a failed attempt,
// and the modem's power is not cycled for it; a cut process list leaves pppd's lock where
// it is.
TEST_F(CellularDeviceTest, ProgramsEndedAtStopAreNoFailures) {
    // SimUnlock is held up in the attempt itself, ProcessList already during init. The flag
    // selects the check that belongs to the second place.
    const struct {
        const char* name;
        const char* program;
        bool atStart;  // init's stop of the data link, before pppd's lock is looked at
    } cases[] = {{"SimUnlock", "/usr/bin/simunlock", false}, {"ProcessList", "/bin/ps", true}};
    startModem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lays the board's programs afresh, so the program left hanging by the previous case works
        // again and just the one named in this case hangs.
        layElsBoard(root);
        std::filesystem::remove(root.real("/bin/ps"));
        layHangingProgram(root, c.program);
        // Removed for each case, as the checks below look for lines that must be missing and would
        // meet those of the case before.
        std::filesystem::remove(root.real("/mnt/config/qv/log/Netwarden.log"));
        root.writeFile("/var/lock/LCK..ttyACM0", "12345");
        // A controller for this case alone keeps its call counts apart from the other case. It is
        // declared outside the block, so it outlives the device that reports to it.
        TestNetworkController watcher;
        watcher.setPreferred(NW_ACTIVE_LTE);
        {
            CCellularDevice stopped(&watcher);
            ASSERT_EQ(stopped.startThread(), 0);
            // After init and the capabilities for the SIM.
            const pid_t hung = hangingProgramPid(root, kActivationMs);
            ASSERT_GT(hung, 1) << log();
            stopped.stop();
            stopped.join();
            // Signal 0 tests for existence alone. An ended child that was not reaped would still
            // be found, so this also asks that the device has collected it.
            EXPECT_NE(::kill(hung, 0), 0) << "the program runs on";
        }
        const std::string text = log();
        EXPECT_EQ(text.find("SIM PIN unlock failed"), std::string::npos) << text;
        EXPECT_EQ(text.find("FAILURE"), std::string::npos) << text;
        EXPECT_EQ(text.find("LTE modem power off"), std::string::npos) << text;
        EXPECT_EQ(watcher.count("onActivateFailed(2)"), 0);
        if (c.atStart) {
            EXPECT_EQ(root.readFile("/var/lock/LCK..ttyACM0"), "12345");
        }
    }
}

// The APN changes while an attempt runs: every command of the attempt comes from the
// copy it checked, whichever model defines the context (a new profile's APN passes the
// same check, so the change itself is one a modem takes).
struct ApnSwapCase {
    // The model is what AT+CGMM answers; it decides which context the APN is defined in.
    const char* name;
    const char* model;
    const char* define;  // the context definition the attempt sends
};

// The ELS61 defines its APN in context 1 while registering, the ELS31 in context 3 while the data
// link is made. Both come after AT+CFUN=1, the moment of the change, and both must still carry the
// old APN.
const ApnSwapCase kApnSwapCases[] = {
    {"Els61ResetsTheApn", "ELS61-US", "AT+CGDCONT=1,\"IP\",\"internet\""},
    {"Els31DefinesContextThree", "ELS31-V", "AT+CGDCONT=3,\"IP\",\"internet\""},
};

void PrintTo(const ApnSwapCase& c, std::ostream* os) {
    *os << c.name;
}

class ApnSwapTest : public CellularDeviceTest, public ::testing::WithParamInterface<ApnSwapCase> {};

TEST_P(ApnSwapTest, AttemptSendsOnlyTheApnItChecked) {
    const ApnSwapCase& c = GetParam();
    els.set("AT+CGMM", PtyModem::ok(c.model));
    qv_copy_field(dialup().apntype, "0");
    // The new profile starts as a byte copy of the active one and differs in the APN, so nothing
    // else that changes can affect the attempt.
    nw_profile& next = newProfile(profile);
    std::memcpy(&next, profile, sizeof next);
    qv_copy_field(next.device[NW_DEVICE_LTE].dialup.apn, kChangedApn);
    // The new profile is applied while the modem answers the first registration command.
    modem = std::make_unique<PtyModem>("/dev/ttyACM0", [this](const std::string& command) {
        // Applied before the answer is given, so the profile has already changed when the device
        // goes on to its next command.
        if (command == "AT+CFUN=1")
            config->apply_new_profile();
        return els.answer(command);
    });
    ASSERT_TRUE(modem->isOpen());
    int reason = -1;
    bool cycle = false;
    EXPECT_EQ(device.activate(reason, cycle), 0);  // no pppd, no DHCP server: no data link
    // Shows that the change did take place. Without it the checks below would pass for an attempt
    // that met no change at all.
    ASSERT_EQ(qv_field_text(dialup().apn), kChangedApn);
    EXPECT_EQ(modem->count(c.define), 1);
    for (const std::string& command : modem->commands())
        EXPECT_EQ(command.find(kChangedApn), std::string::npos) << command;
}

INSTANTIATE_TEST_SUITE_P(Models, ApnSwapTest, ::testing::ValuesIn(kApnSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value x","y would close the quoted APN in AT+CGDCONT and add a further parameter. The
// attempt ends with 22 before AT+CFUN=1 and asks for no power cycle, since the profile is at fault
// and not the modem.
TEST_F(CellularDeviceTest, ApnTheModemCannotTakeFailsTheAttemptBeforeRegistration) {
    qv_copy_field(dialup().apn, "x\",\"y");
    startModem();
    int reason = -1;
    bool cycle = false;
    EXPECT_EQ(device.activate(reason, cycle), 0);
    EXPECT_EQ(reason, 22);
    EXPECT_FALSE(cycle);
    EXPECT_EQ(occurrences(log(), "LTE APN cannot be sent to the modem"), 1) << log();
    EXPECT_EQ(modem->count("AT+CFUN=1"), 0);
    for (const std::string& command : modem->commands())
        EXPECT_EQ(command.rfind("AT+CGDCONT", 0), std::string::npos) << command;
}

// ---- pppd's log ----

// Every line the reader gives until it reaches the end of what is written, as a caller
// that polls sees it: the first end may be that of the file it had open.
std::vector<std::string> readLines(PppLogLines& log) {
    // Takes two passes, because next() may report the end of the replaced file once before it
    // turns to the new one. Lines from both passes land in one list in the order read.
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass)
        for (std::string line; log.next(line);)
            lines.push_back(line);
    return lines;
}

// pppd made its log anew (another file under the name) and it grew past the place read
// to: the new log is read from its start.
TEST_F(SandboxTest, PppLogMadeAnewIsReadFromItsStart) {
    const std::string path = root.real("/tmp/ppp-lte.log");
    root.writeFile("/tmp/ppp-lte.log", "one\ntwo\n");
    PppLogLines log(path);
    ASSERT_TRUE(log.isOpen());
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"one", "two"}));
    // The first log was read to byte 8 and the new one has 17 bytes, so its size alone does not
    // give the change away. Going on from byte 8 would yield "ond line" and lose HEAD.
    ASSERT_EQ(qv_replace_real_file(path, "HEAD\nsecond line\n"), 0);
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"HEAD", "second line"}));
    // The same file growing goes on where it was.
    {
        // Appending keeps the file the same, so just the added line may come; reading from the
        // start again would repeat the two before it.
        std::ofstream more(path, std::ios::app);
        more << "third\n";
    }
    EXPECT_EQ(readLines(log), std::vector<std::string>{"third"});
}

// A line longer than the bound comes in pieces; a text cut at a piece's end is whole in
// the next piece.
TEST_F(SandboxTest, PppLogMarkerAcrossThePieceBoundIsFound) {
    const std::string marker = "authentication failed";
    // The marker is 21 characters long. The loop moves it one place at a time from ending exactly
    // at the bound to starting exactly at it, 22 positions, so every way to split it is tried.
    for (size_t before = PppLogLines::kLineMax - marker.size(); before < PppLogLines::kLineMax + 1;
         ++before) {
        SCOPED_TRACE(before);
        root.writeFile("/tmp/ppp-lte.log", std::string(before, 'x') + marker + " tail\n");
        PppLogLines log(root.real("/tmp/ppp-lte.log"));
        bool found = false;
        for (const std::string& piece : readLines(log)) {
            EXPECT_LE(piece.size(), PppLogLines::kLineMax);
            // The marker must be found inside a single piece, which works because the start of a
            // piece repeats the end of the one before. Pieces joined without that overlap would
            // split it.
            found = found || piece.find(marker) != std::string::npos;
        }
        EXPECT_TRUE(found);
    }
}

// The open log is not handed to the programs started meanwhile.
TEST_F(SandboxTest, PppLogIsNotInheritedByPrograms) {
    root.writeFile("/tmp/ppp-lte.log", "one\n");
    PppLogLines log(root.real("/tmp/ppp-lte.log"));
    ASSERT_TRUE(log.isOpen());
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = 10000;
    // The child ls lists its own open descriptors as links to their targets, so a log descriptor
    // passed on to it would show up under the file's name.
    const RunResult fds = qv_run({"ls", "-l", "/proc/self/fd/"}, options);
    ASSERT_TRUE(fds.ok());
    EXPECT_EQ(fds.output.find("ppp-lte.log"), std::string::npos) << fds.output;
}

// ---- pppd ----

class PppTest : public CellularDeviceTest {
protected:
    // The test's own thread enters the station's network namespace, since the device is called
    // from it and has to see ppp0 there. Setting the model directly spares these tests the
    // capability queries.
    void SetUp() override {
        CellularDeviceTest::SetUp();
        ASSERT_TRUE(ppp.ready());
        station = std::make_unique<ThreadInNetwork>(ppp.stationNamespace());
        ASSERT_TRUE(station->entered());
        device.setModel(CCellularDevice::ModelEls61US);
    }
    // The loop ends first, in the base class. Then pppd is stopped so that it does not outlive the
    // test, and this thread leaves the namespace last.
    void TearDown() override {
        CellularDeviceTest::TearDown();
        device.pppdStop();
        station.reset();
    }

    // A connection whose pppd ignores SIGTERM; *pid: that pppd.
    void connectStubbornPppd(int* pid) {
        startModem();
        // Set before the connection, as it concerns the pppd that connectPpp() is about to start.
        ppp.setStubborn(true);
        int reason = -1;
        // A failed ASSERT leaves just this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE and the pid comes back through a pointer, as ASSERT needs a
        // function returning void.
        ASSERT_EQ(device.connectPpp(reason), 1);
        *pid = device.pppdPid();
        // Guards what follows: 1 and below name init, a process group or no process.
        ASSERT_GT(*pid, 1);
    }

    PppFarEnd ppp{root};
    std::unique_ptr<ThreadInNetwork> station;
};

struct PppLogCase {
    const char* name;
    const char* line;
    int reason;
};

// Each marker in pppd's log has its own reason. The last row is an ordinary line that decides
// nothing, so the wait runs out and gives 21, as when there is no pppd at all.
const PppLogCase kPppLogCases[] = {
    {"AuthenticationFailed", "PAP authentication failed", 26},
    {"LcpTerminated", "LCP terminated by peer", 29},
    {"ConnectScriptFailed", "Connect script failed", 19},
    {"NoEchoReplies", "No response to 2 echo-requests", 18},
    {"NoResult", "Serial connection established.", 21},
};

void PrintTo(const PppLogCase& c, std::ostream* os) {
    *os << c.name;
}

class PppLogTest : public PppTest, public ::testing::WithParamInterface<PppLogCase> {};

TEST_P(PppLogTest, LogLineGivesTheReason) {
    const PppLogCase& c = GetParam();
    ppp.setFailureLine(c.line);
    int reason = -1;
    EXPECT_EQ(device.connectPpp(reason), 0);
    EXPECT_EQ(reason, c.reason);
    // Compares the whole record, so pppd must have been started once and with these arguments; a
    // second start would add a line.
    EXPECT_EQ(ppp.pppdCalls(), "call lte\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, PppLogTest, ::testing::ValuesIn(kPppLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No part of the dialling is skipped here: pppd runs chat with the script the device wrote, chat
// talks to the modem on the pseudo-terminal, and the device then finds the link up and fills in
// its state.
TEST_F(PppTest, ChatDialsTheModemAndPppComesUp) {
    startModem();
    int reason = -1;
    ASSERT_EQ(device.connectPpp(reason), 1) << ppp.chatOutput();
    EXPECT_EQ(reason, 0);
    // Debian's chat went through the script on the pty.
    const std::vector<std::string> sent = modem->commands();
    // After CONNECT the script sends an empty line.
    const std::vector<std::string> dialled = {"AT", "ATZ", "ATDT*99#", ""};
    // Keeps sent.end() - 4 inside the list. Only the last four commands are compared.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()), dialled);
    EXPECT_NE(ppp.chatOutput().find("CONNECT"), std::string::npos) << ppp.chatOutput();

    // Copies what pppd's link shows into the active configuration; until then the fields checked
    // below are not filled in.
    ASSERT_TRUE(device.fillLteState());
    const nw_ppp_info* p = config->get_active_ppp();
    EXPECT_EQ(qv_field_text(p->ppp_iface), "ppp0");
    EXPECT_EQ(qv_field_text(p->ppp_tty), "/dev/ttyACM0");
    EXPECT_EQ(qv_field_text(p->ppp_local), PppFarEnd::kLocal);
    EXPECT_EQ(qv_field_text(p->ppp_remote), PppFarEnd::kRemote);
    EXPECT_GT(p->ppp_pid, 1);
    EXPECT_EQ(p->ppp_pid, device.pppdPid());
    // A point-to-point link has one address at each end, hence the mask for a single host.
    EXPECT_EQ(qv_field_text(config->get_active_ip_wan()->netmask), "255.255.255.255");
    EXPECT_EQ(qv_field_text(profile->device[NW_DEVICE_LTE].iface), "ppp0");

    device.pppdStop();
    // This pppd heeds SIGTERM, so none is left once pppdStop() has returned, unlike the stubborn
    // one below.
    EXPECT_EQ(device.pppdPid(), -1);
    // pppd's last line may still be on its way.
    EXPECT_TRUE(waitUntil(
        [&] {
            return root.readFile("/tmp/ppp-lte.log").find("Terminating on signal 15") !=
                   std::string::npos;
        },
        kReactionMs))
        << root.readFile("/tmp/ppp-lte.log");
}

// The connect script lists ERROR among its ABORT texts, so chat gives up at ATZ, before the number
// is dialled. Reason 19 is the one for a failed connect script.
TEST_F(PppTest, ModemErrorFailsTheConnectScript) {
    els.set("ATZ", PtyModem::error());
    startModem();
    int reason = -1;
    EXPECT_EQ(device.connectPpp(reason), 0);
    EXPECT_EQ(reason, 19) << ppp.chatOutput();
    EXPECT_EQ(modem->count("ATDT*99#"), 0);
}

TEST_F(PppTest, StubbornPppdIsKilledOnce) {
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(connectStubbornPppd(&pid));
    // The number is not the pid of the pppd that runs. The lock must go all the same once that
    // pppd has been stopped.
    root.writeFile("/var/lock/LCK..ttyACM0", "12345");
    device.pppdStop();
    EXPECT_TRUE(waitUntil([&] { return device.pppdPid() == -1; }, kReactionMs));
    EXPECT_FALSE(root.exists("/var/lock/LCK..ttyACM0"));
    const std::string text = log();
    // The line with this pid must come once: SIGTERM has no effect, so the stop reports the
    // failure, kills and is done.
    EXPECT_EQ(occurrences(text, "pppd_stop fail: pid=" + std::to_string(pid)), 1) << text;
    // Never a re-run of the init.
    EXPECT_EQ(occurrences(text, "LTE modem init start"), 0);
}

// A process list cut short (ps killed before it lists) says nothing of pppd: the stop looks
// again, and a pppd it has found is taken to run on, up to its SIGKILL.
struct SpoiledListCase {
    const char* name;
    void (*spoil)(const SandboxRoot& root);  // the process list, once pppd runs
};

const SpoiledListCase kSpoiledListCases[] = {
    // ps lists once more, for the stop's first look, and is killed from then on.
    {"KilledAfterTheFirstLook",
     [](const SandboxRoot& root) { killProgramAfterRuns(root, "/bin/ps", 1); }},
    // The stop's first look is killed; ps lists from then on.
    {"FirstLookKilled", [](const SandboxRoot& root) { killProgramFirstRuns(root, "/bin/ps", 1); }},
};

void PrintTo(const SpoiledListCase& c, std::ostream* os) {
    *os << c.name;
}

class PppSpoiledListTest : public PppTest, public ::testing::WithParamInterface<SpoiledListCase> {};

TEST_P(PppSpoiledListTest, StubbornPppdIsKilledThoughTheProcessListFails) {
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(connectStubbornPppd(&pid));
    // Done after the connection is up, since connectPpp() and pppdPid() also need the process list
    // and would fail on a spoiled one.
    GetParam().spoil(root);
    device.pppdStop();
    // Looks for the processes themselves and does not ask device.pppdPid(), whose answer rests on
    // the very list that is spoiled.
    EXPECT_TRUE(
        waitUntil([&] { return pppdStandIns(root, ppp.stationNamespace()).empty(); }, kReactionMs));
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "pppd_stop fail: pid=" + std::to_string(pid) + ", killed"), 1)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Lists, PppSpoiledListTest, ::testing::ValuesIn(kSpoiledListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no process list at all nothing is known of pppd: it is not taken for gone, and its
// lock stays.
TEST_F(PppTest, StopWithoutAProcessListKeepsTheLock) {
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(connectStubbornPppd(&pid));
    // The lock names the pppd that really runs, so removing it would let another program onto a
    // port still in use.
    root.writeFile("/var/lock/LCK..ttyACM0", std::to_string(pid));
    killProgramAfterRuns(root, "/bin/ps", 0);
    // The connection has already logged lines of its own, perhaps from a stop before it. Cutting
    // them off leaves what this one stop wrote.
    const size_t before = log().size();
    device.pppdStop();
    EXPECT_TRUE(root.exists("/var/lock/LCK..ttyACM0"));
    // Nothing may be signalled on a guess: without a list the stop has no pid, and the process
    // must still be there.
    EXPECT_FALSE(pppdStandIns(root, ppp.stationNamespace()).empty());
    const std::string text = log().substr(before);
    EXPECT_NE(text.find("pppd_stop: no process list"), std::string::npos) << text;
    EXPECT_EQ(text.find("pppd_stop: pid=-1"), std::string::npos) << text;
}

// The whole loop: init, capabilities, the attempt, the link watch.
class PppLoopTest : public PppTest {
protected:
    // Adds what the loop needs beyond a single attempt: the modem on its second port, a directory
    // for the name servers and an init script that does nothing, so that a restart of dnsmasq
    // succeeds.
    void SetUp() override {
        PppTest::SetUp();
        startModem();
        // Answers from the same els as the first port, so a changed reply holds for both, while
        // each PtyModem counts its own commands. That is how a test tells which port was used.
        second = std::make_unique<PtyModem>("/dev/ttyACM1",
                                            [this](const std::string& c) { return els.answer(c); });
        root.writeFile("/tmp/dnsmasq.d/.keep", "");
        root.writeProgram("/etc/init.d/dnsmasq", "#!/bin/sh\nexit 0\n");
    }
    void startLoop() {
        // A network namespace belongs to a thread, so the new thread enters it itself. The guard
        // is left after run() returns, with the device's work already done.
        loop = std::thread([this] {
            ThreadInNetwork inside(ppp.stationNamespace());
            device.run();
        });
    }
    bool waitActive(int expected, int timeoutMs = kActivationMs) {
        return waitUntil([&] { return controller.activeDevice() == expected; }, timeoutMs, 10);
    }
    // pppd's lock of the AT port names a pppd that runs.
    bool pppdHoldsThePort() const {
        if (!root.exists("/var/lock/LCK..ttyACM0"))
            return false;
        // Text that is no number gives 0. The check for more than 1 comes first because kill()
        // with 0 or -1 would ask after groups of processes and succeed.
        const int pid = std::atoi(root.readFile("/var/lock/LCK..ttyACM0").c_str());
        return pid > 1 && ::kill(pid, 0) == 0;
    }

    std::unique_ptr<PtyModem> second;
};

TEST_F(PppLoopTest, ActivatesWatchesAndReconnects) {
    startLoop();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE)) << log() << ppp.chatOutput();
    // The controller was told and the shared configuration must agree, along with the link's
    // addresses and the WAN address read from it.
    EXPECT_EQ(config->get_active_device(), NW_ACTIVE_LTE);
    const nw_ppp_info* p = config->get_active_ppp();
    EXPECT_EQ(qv_field_text(p->ppp_iface), "ppp0");
    EXPECT_EQ(qv_field_text(p->ppp_local), PppFarEnd::kLocal);
    EXPECT_EQ(qv_field_text(p->ppp_remote), PppFarEnd::kRemote);
    EXPECT_EQ(std::string(config->get_master_wanip()), PppFarEnd::kLocal);
    // The name servers of context 1 from the second port.
    EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"),
              "no-resolv\nserver=10.64.0.53\nserver=10.64.0.54\n");
    EXPECT_EQ(qv_field_text(config->get_active_dns_wan()->primary), "10.64.0.53");
    const std::string text = log();
    // The result line follows the report to the manager.
    EXPECT_TRUE(waitUntil(
        [&] {
            return log().find("LTE Modem Activate result: SUCCESS, reason=0") != std::string::npos;
        },
        kReactionMs))
        << text;
    const std::vector<std::string> calls = controller.calls();
    ASSERT_GE(calls.size(), 2u);
    // The device reports that it is ready before anything about an attempt.
    EXPECT_EQ(calls[0], "setDeviceReady(2)");

    // The far end goes: the carrier drops, the WAN is given up, a new attempt follows.
    // The store is read by the loop's next turn: it orders the segment reads above before
    // what the loop writes from then on.
    controller.setPreferred(NW_ACTIVE_LTE);
    ASSERT_TRUE(ppp.setFarEnd(false));
    // The drop of the carrier is noticed by the link watch, which gives the WAN up before the next
    // attempt begins.
    ASSERT_TRUE(waitActive(NW_ACTIVE_NONE, kReactionMs)) << log();
    EXPECT_EQ(occurrences(log(), "LTE Modem connection broken."), 1) << log();
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onDeviceActivated(2)") >= 2; }, kActivationMs))
        << log();
    // Two activations with one disconnection between them: the first link was reported lost once,
    // not again at each look.
    EXPECT_EQ(controller.count("onDeviceDisconnected(2)"), 1);
}

// After a broken link pppd ("persist") would keep the AT port: the next attempt sends
// nothing there (neither the device nor simunlock) while a pppd holds it. Chat's lines
// are pppd's own.
TEST_F(PppLoopTest, BrokenLinkFreesThePortBeforeTheNextAttempt) {
    std::mutex mutex;
    std::vector<std::string> besidePppd;
    // Replaces the handler before the loop starts. Each command is judged as it arrives, since
    // afterwards it could not be told whether pppd held the port at that moment.
    modem->setHandler([&](const std::string& command) {
        const bool chat = command == "AT" || command == "ATZ" || command == "ATDT*99#";
        if (!chat && pppdHoldsThePort()) {
            std::lock_guard<std::mutex> lock(mutex);
            besidePppd.push_back(command);
        }
        return els.answer(command);
    });
    startLoop();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE)) << log();
    ASSERT_TRUE(ppp.setFarEnd(false));
    ASSERT_TRUE(waitActive(NW_ACTIVE_NONE, kReactionMs)) << log();
    // Brings the far end back so that the second attempt can succeed; the time between the loss
    // and that success is what the handler watches.
    ASSERT_TRUE(ppp.setFarEnd(true));
    ASSERT_TRUE(
        waitUntil([&] { return controller.count("onDeviceActivated(2)") >= 2; }, kActivationMs))
        << log();
    // Ends the loop before the list is judged, so no further command of the device can be added to
    // it.
    stopDevice();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(besidePppd.empty()) << ::testing::PrintToString(besidePppd);
}

// Two failures in a row with different causes. The first, a wrong PIN, calls for a power cycle by
// itself; the second, LCP terminated, would not, but the earlier PIN failure is remembered and
// makes it cycle too.
TEST_F(PppLoopTest, WrongPinFailsAndEveryLaterFailurePowerCycles) {
    els.setSimPin("1234");
    qv_copy_field(dialup().pin_code, "4321");
    // A number other than the fixture's 1, so the line about the reconnect interval checked below
    // shows that the value comes from the profile.
    dialup().reconnect = 3;
    ppp.setFailureLine("LCP terminated by peer");
    root.writeFile("/sys/class/gpio/gpio37/value", "1");  // powered
    startLoop();
    // The result line follows the report to the manager.
    const auto logged = [&](const char* line) {
        return waitUntil([&] { return log().find(line) != std::string::npos; }, kActivationMs);
    };
    ASSERT_TRUE(logged("LTE Modem Activate result: FAILURE, reason=27")) << log();
    std::string text = log();
    EXPECT_EQ(occurrences(text, "LTE Modem Activate result: FAILURE, reason=27"), 1) << text;
    // The cycle: radiopwr switched the supply line off.
    EXPECT_EQ(occurrences(text, "LTE modem power off"), 1) << text;
    // The test had put 1 there, so the 0 comes from the power cycle. No registration query went
    // out, as the attempt ended at the SIM.
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio37/value"), "0");
    EXPECT_EQ(modem->count("AT+CEREG?"), 0);

    // The SIM takes the PIN now; pppd fails instead, and the latch still cycles the power.
    els.setSimPin("4321");
    // Put back by hand, so that the 0 read further down belongs to the second cycle and is not
    // left over from the first.
    root.writeFile("/sys/class/gpio/gpio37/value", "1");
    ASSERT_TRUE(logged("LTE Modem Activate result: FAILURE, reason=29")) << log();
    text = log();
    EXPECT_LT(text.find("LTE Reconnect Interval 3 is reached, reconnect now!"),
              text.find("LTE Modem Activate result: FAILURE, reason=29"))
        << text;
    // The log was not cut in between, so this counts both cycles.
    EXPECT_EQ(occurrences(text, "LTE modem power off"), 2) << text;
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio37/value"), "0");
    EXPECT_EQ(controller.count("onDeviceActivated(2)"), 0);
}

TEST_F(PppLoopTest, SignalAndOperatorRefreshedOnTheSecondPort) {
    startLoop();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE)) << log();
    // Changed once the link is up, so the new values can only reach the configuration through a
    // refresh and not through the capabilities read at the start.
    els.set("AT+CSQ", PtyModem::ok("+CSQ: 10,99"));
    els.set("AT^SMONI", PtyModem::ok("^SMONI: 3G,10737,-87,-5.5,310,260,2A1F,-70"));
    // Counted on the second port, as pppd has the first one while the link is up.
    ASSERT_TRUE(waitUntil([&] { return second->count("AT^SMONI") >= 1; }, kActivationMs));
    stopDevice();  // the loop's writes are complete and visible
    // A CSQ level of 10 stands for -113 + 2 x 10 = -93 dBm. The 260 is the sixth value of the
    // AT^SMONI reply, 310 being the fifth.
    EXPECT_EQ(qv_field_text(config->get_active_modem()->signal), "-93");
    EXPECT_EQ(qv_field_text(config->get_active_modem()->mnc), "260");
    // The refresh must not have disturbed the link.
    EXPECT_EQ(config->get_active_device(), NW_ACTIVE_LTE);
}

TEST_F(PppLoopTest, StalledCounterBreaksTheLink) {
    // Switches on the watchdog that the fixture keeps off, with the shortest limit.
    dialup().timeout_receive = 1;
    startLoop();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE)) << log();
    // Nothing crosses ppp0: its receive counter stands still.
    ASSERT_TRUE(waitActive(NW_ACTIVE_NONE, kReactionMs)) << log();
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "try re-connect."), 1) << text;
    EXPECT_EQ(occurrences(text, "LTE Modem connection broken."), 1) << text;
}

// The log line is the one that otherwise ends in 21. With a profile update already pending the
// wait is given up with 30, so the caller can tell this from a pppd that brought no result.
TEST_F(PppTest, ProfileUpdateEndsTheWaitForPppd) {
    ppp.setFailureLine("Serial connection established.");
    controller.setUpdatingProfile(true);
    int reason = -1;
    EXPECT_EQ(device.connectPpp(reason), 0);
    EXPECT_EQ(reason, 30);
}

// What the board's ps lists must name a process that may be signalled.
class PidGuardTest : public CellularDeviceTest,
                     public ::testing::WithParamInterface<const char*> {};

// Puts a fake process list in place that shows the given number as a running pppd. A signal to 0
// would go to the test's own process group and one to -1 to every process it may reach.
TEST_P(PidGuardTest, NeverSignalsTheseProcesses) {
    std::string pid = GetParam();
    if (pid == "self")
        pid = std::to_string(::getpid());
    root.writeProgram("/bin/ps", "#!/bin/sh\necho '  PID USER       VSZ STAT COMMAND'\necho '" +
                                     pid + " root 1000 S /usr/sbin/pppd call lte'\n");
    device.pppdStop();  // a signal to this process would end the test run
    const std::string text = log();
    if (pid == std::to_string(::getpid())) {
        // The own pid is a plausible number, so it is found and reported as pppd, but the stop
        // fails for it and sends no signal. 0 and -1 do not count as pids and read as no pppd.
        EXPECT_EQ(device.pppdPid(), ::getpid());
        EXPECT_EQ(occurrences(text, "pppd_stop fail: pid=" + pid), 1) << text;
    } else {
        EXPECT_EQ(device.pppdPid(), -1);
        EXPECT_EQ(occurrences(text, "pppd_stop: pid=-1"), 1) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Pids, PidGuardTest, ::testing::Values("self", "0", "-1"),
                         [](const auto& info) {
                             // Test names cannot contain a minus sign, so the values are given
                             // words.
                             const std::string p = info.param;
                             return p == "self" ? std::string("Own")
                                    : p == "0"  ? std::string("Zero")
                                                : std::string("Negative");
                         });

TEST_F(CellularDeviceTest, PowerOnWaitsForThePort) {
    // The modem's port appears once radiopwr has switched the supply on.
    std::thread board([&] {
        // Plays the hardware: the port does not exist until the supply line reads 1. An init that
        // did not wait for the port would find none.
        if (waitUntil([&] { return root.readFile("/sys/class/gpio/gpio37/value") == "1"; },
                      kActivationMs))
            startModem();
    });
    device.init();
    // The other thread sets modem, so it has to be finished before the pointer is read below.
    board.join();
    const std::string text = log();
    EXPECT_LT(text.find("LTE modem power off"), text.find("LTE modem power on")) << text;
    EXPECT_NE(text.find("LTE modem init finish"), std::string::npos) << text;
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio18/value"), "0");
    // Ready is reported once and is the whole list of calls: init by itself makes no attempt.
    EXPECT_EQ(controller.calls(), std::vector<std::string>{"setDeviceReady(2)"});
    EXPECT_EQ(profile->device[NW_DEVICE_LTE].link_mode, NW_LINK_PPPOE);
    ASSERT_NE(modem, nullptr);
    EXPECT_GE(modem->count("ati1"), 1);  // modemprobe's command
}

// The modem is there and would answer, so the empty command list shows that the unit file alone
// keeps the device away from it.
TEST_F(CellularDeviceTest, WithoutCapabilityNeverReady) {
    root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 0\n");
    startModem();
    loop = std::thread([this] { device.run(); });
    ASSERT_TRUE(waitUntil([&] { return log().find("LTE modem not support") != std::string::npos; },
                          kReactionMs));
    EXPECT_FALSE(device.enabled());
    // Stopped and joined before the checks, so that nothing can still be added to the lists they
    // read.
    device.stop();
    loop.join();
    EXPECT_TRUE(controller.calls().empty());
    EXPECT_TRUE(modem->commands().empty());
}

// The received-bytes watchdog on the counter file of the LTE interface.
TEST_F(CellularDeviceTest, ReceivedBytesWatchdog) {
    qv_copy_field(profile->device[NW_DEVICE_LTE].iface, "ppp0");
    dialup().timeout_receive = 0;
    EXPECT_TRUE(device.rxBytesFine());  // off: no counter needed
    // From here on a reading is needed; with no counter file the link counts as broken rather than
    // as unchecked.
    dialup().timeout_receive = 1;
    EXPECT_FALSE(device.rxBytesFine());  // no counter file
    // Only 616 below 2 to the 64th, far above the largest signed 64-bit number. The next reading
    // is one higher, a difference a double could not show at this size, so the count has to be
    // kept as an unsigned 64-bit integer.
    root.writeFile("/sys/class/net/ppp0/statistics/rx_bytes", "18446744073709551000\n");
    EXPECT_TRUE(device.rxBytesFine());
    root.writeFile("/sys/class/net/ppp0/statistics/rx_bytes", "18446744073709551001\n");
    EXPECT_TRUE(device.rxBytesFine());
    // The same count for more than a second.
    EXPECT_TRUE(waitUntil([&] { return !device.rxBytesFine(); }, kReactionMs, 100));
    const std::string text = log();
    // The message comes once although the check is polled, as the poll ends at the first failure.
    EXPECT_EQ(occurrences(text, "No rx_bytes received in "), 1) << text;
    EXPECT_EQ(occurrences(text, " seconds, try re-connect."), 1) << text;
    // Both values reset: the next reading starts over.
    EXPECT_TRUE(device.rxBytesFine());
}

// ---- ELS31-V: context 3 and the usb0 lease ----

// usb0 is the station's end of a veth to a far namespace where dnsmasq leases addresses
// from 10.77.0.100..150 with router 10.77.0.1.
class UsbTest : public CellularDeviceTest {
protected:
    // Gives the station's interface the name the ELS31 uses before the lease is asked for, then
    // moves the test's thread into that namespace so the DHCP client started by the device finds
    // it there.
    void SetUp() override {
        CellularDeviceTest::SetUp();
        ASSERT_TRUE(farEnd.ready());
        ASSERT_TRUE(ip({"-n", farEnd.stationNamespace(), "link", "set", "eth0", "name", "usb0"}));
        ASSERT_TRUE(farEnd.startDhcpServer());
        root.writeFile("/tmp/dnsmasq.d/.keep", "");
        station = std::make_unique<ThreadInNetwork>(farEnd.stationNamespace());
        ASSERT_TRUE(station->entered());
        device.setModel(CCellularDevice::ModelEls31V);
        qv_copy_field(dialup().apntype, "0");
        // The address the modem reports for context 3. It is separate from the lease, which the
        // DHCP server chooses, so the two may differ and are checked apart.
        els.set("AT+CGPADDR=3", PtyModem::ok("+CGPADDR: 3,\"10.77.0.120\""));
    }
    void TearDown() override {
        // Stops the loop, if one runs, before this thread leaves the namespace.
        CellularDeviceTest::TearDown();
        station.reset();
    }

    WanFarEnd farEnd{root};
    std::unique_ptr<ThreadInNetwork> station;
};

struct ContextDnsCase {
    const char* name;
    std::optional<std::string> reply;  // to AT+CGCONTRDP=3
    // The complete file, so a server that is listed twice or out of order fails as well.
    const char* dnsConf;               // null: none written
    const char* logged;
};

const ContextDnsCase kContextDnsCases[] = {
    {"Both",
     PtyModem::ok("+CGCONTRDP: 3,5,\"internet\",\"10.77.0.120.255.255.255.0\",\"10.77.0.1\","
                  "\"10.77.0.53\",\"10.77.0.54\""),
     "no-resolv\nserver=10.77.0.53\nserver=10.77.0.54\n",
     "usb0:DNS Address primary:10.77.0.53 secondary:10.77.0.54"},
    {"PrimaryOnly",
     PtyModem::ok("+CGCONTRDP: 3,5,\"internet\",\"x\",\"10.77.0.1\",\"10.77.0.53\",\"0.0.0.0\""),
     "no-resolv\nserver=10.77.0.53\n", "usb0:DNS Address primary:10.77.0.53"},
    {"SecondaryOnly",
     PtyModem::ok("+CGCONTRDP: 3,5,\"internet\",\"x\",\"10.77.0.1\",\"0.0.0.0\",\"10.77.0.54\""),
     "no-resolv\nserver=10.77.0.54\n", "usb0:DNS Address secondary:10.77.0.54"},
    {"NoneValid",
     PtyModem::ok("+CGCONTRDP: 3,5,\"internet\",\"x\",\"10.77.0.1\",\"0.0.0.0\",\"0.0.0.0\""),
     nullptr, nullptr},
    {"NoReplyTakesTheGateway", PtyModem::error(), "no-resolv\nserver=10.77.0.1\n",
     "usb0:DNS Address (default gateway):10.77.0.1"},
};

void PrintTo(const ContextDnsCase& c, std::ostream* os) {
    *os << c.name;
}

class ContextDnsTest : public UsbTest, public ::testing::WithParamInterface<ContextDnsCase> {};

TEST_P(ContextDnsTest, NameServersOfTheContext) {
    const ContextDnsCase& c = GetParam();
    els.set("AT+CGCONTRDP=3", c.reply);
    startModem();
    int reason = -1;
    // The connection succeeds in every row: lacking name servers is no reason to give the link up.
    ASSERT_EQ(device.connectUsb(dialup(), reason), 1) << log();
    EXPECT_EQ(reason, 0);
    if (c.dnsConf)
        EXPECT_EQ(root.readFile("/tmp/dnsmasq.d/dns.conf"), c.dnsConf);
    else
        EXPECT_FALSE(root.exists("/tmp/dnsmasq.d/dns.conf"));
    if (c.logged)
        EXPECT_EQ(occurrences(log(), c.logged), 1) << log();
    else
        EXPECT_EQ(occurrences(log(), "usb0:DNS Address"), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Replies, ContextDnsTest, ::testing::ValuesIn(kContextDnsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows a connection with forwarding on from its first command to its end. Type "1" makes
// context 3 an IPV4V6 one, where the fixture's "0" gives IP.
TEST_F(UsbTest, LeaseContextAndPortForwarding) {
    dialup().port_forwarding = 1;
    qv_copy_field(dialup().port_range, "5000-5010");
    qv_copy_field(dialup().apntype, "1");
    startModem();
    int reason = -1;
    ASSERT_EQ(device.connectUsb(dialup(), reason), 1) << log();

    const std::vector<std::string> sent = modem->commands();
    // Works on a copy of the commands taken after the connection; a command that is missing gives
    // sent.size().
    const auto at = [&](const std::string& c) {
        return std::find(sent.begin(), sent.end(), c) - sent.begin();
    };
    EXPECT_LT(at("AT+CGATT=0"), at("AT+CGDCONT=3,\"IPV4V6\",\"internet\""));
    EXPECT_LT(at("AT+CGDCONT=3,\"IPV4V6\",\"internet\""), at("AT+CGATT=1"));
    EXPECT_LT(at("AT+CGATT=1"), at("AT+CGACT=1,3"));
    // The comparisons above settle the order. This one shows that the last command was really
    // sent, and with it every one before, since each stands lower in the list.
    EXPECT_LT(at("AT+CGACT=1,3"), static_cast<long>(sent.size()));

    // The lease on usb0, the address in the forwarding rules.
    const std::string address = qv_field_text(config->get_active_modem()->modem_ipaddr);
    EXPECT_EQ(address, "10.77.0.120");
    ASSERT_TRUE(device.fillLteState());
    const nw_ppp_info* p = config->get_active_ppp();
    // Known only by its range, so its beginning is compared. The rules below must carry this
    // leased address and not the one the modem reported.
    const std::string leased = qv_field_text(p->ppp_local);
    EXPECT_EQ(leased.rfind("10.77.0.1", 0), 0u) << leased;  // 10.77.0.100..150
    EXPECT_EQ(qv_field_text(p->ppp_iface), "usb0");
    EXPECT_EQ(qv_field_text(p->ppp_remote), "10.77.0.1");
    EXPECT_EQ(qv_field_text(config->get_active_ip_wan()->netmask), "255.255.255.0");
    // In the order of the rule numbers 0 to 4. The first four are fixed, the fifth takes the port
    // range from the profile.
    const char* rules[][2] = {
        {"22", "tcp"}, {"80", "tcp"}, {"all", "icmp"}, {"8443", "tcp"}, {"5000-5010", "tcp"}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(modem->count("AT^SRCFG=\"firewall/forward_" + std::to_string(i) + "\",3,\"" +
                               rules[i][0] + "\",\"" + rules[i][1] + "\",\"" + leased + "\""),
                  1)
            << i;
    EXPECT_EQ(occurrences(log(), "usb0:WAN IP Address 10.77.0.120"), 1) << log();

    // Undoes the connection: context 3 is switched off, each rule is cleared by naming it without
    // values, and the DHCP client is ended.
    device.stopData();
    EXPECT_EQ(modem->count("AT+CGACT=0,3"), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(modem->count("AT^SRCFG=\"firewall/forward_" + std::to_string(i) + "\""), 1) << i;
    EXPECT_EQ(farEnd.killallCalls().back(), "udhcpc");
}

TEST_F(UsbTest, PlainContextNoForwardingAndALongAddressCut) {
    els.set("AT+CGPADDR=3",
            PtyModem::ok("+CGPADDR: 3,\"254.128.0.0.0.0.0.0.1.2.3.4.5.6.7.8\",\"10.1.1.1\""));
    startModem();
    int reason = -1;
    ASSERT_EQ(device.connectUsb(dialup(), reason), 1) << log();
    EXPECT_EQ(modem->count("AT+CGDCONT=3,\"IP\",\"internet\""), 1);
    // The field takes 15 characters, the length of the longest dotted IPv4 address. The 16-part
    // form is cut there, and the second address in the reply is not used in its place.
    EXPECT_EQ(qv_field_text(config->get_active_modem()->modem_ipaddr), "254.128.0.0.0.0");
    // Forwarding off: the five rules are cleared, none is set.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(modem->count("AT^SRCFG=\"firewall/forward_" + std::to_string(i) + "\""), 1) << i;
    // A rule being set names its protocol and one being cleared does not, so the missing tcp shows
    // that no rule was set.
    for (const std::string& command : modem->commands())
        EXPECT_EQ(command.find("\"tcp\""), std::string::npos) << command;
}

// The quote in the range would end the parameter early and add others. The connection still comes
// up, with the range alone left out.
TEST_F(UsbTest, PortRangeTheModemCannotTakeIsLeftOut) {
    dialup().port_forwarding = 1;
    qv_copy_field(dialup().port_range, "5000\",\"udp");
    startModem();
    int reason = -1;
    ASSERT_EQ(device.connectUsb(dialup(), reason), 1) << log();
    EXPECT_EQ(occurrences(log(), "LTE port range cannot be sent to the modem"), 1) << log();
    int rules = 0;
    for (const std::string& command : modem->commands()) {
        // Adds 1 for each command that begins with the rule prefix, whatever its values.
        rules += command.rfind("AT^SRCFG=\"firewall/forward_", 0) == 0;
        EXPECT_EQ(command.find("5000"), std::string::npos) << command;
        EXPECT_EQ(command.find("forward_4"), std::string::npos) << command;
    }
    // Rules 0 to 3 are set as usual, and number 4 is neither set nor cleared.
    EXPECT_EQ(rules, 4);
}

// The reply is well formed but holds no address, as when the network has not assigned one yet. It
// is asked five times before the attempt fails with 14.
TEST_F(UsbTest, NoPdpAddressFails) {
    els.set("AT+CGPADDR=3", PtyModem::ok("+CGPADDR: 3"));
    startModem();
    int reason = -1;
    EXPECT_EQ(device.connectUsb(dialup(), reason), 0);
    EXPECT_EQ(reason, 14);
    EXPECT_EQ(modem->count("AT+CGPADDR=3"), 5);
}

// A refused definition is tried three times. The context is then not activated, as it might still
// hold the settings of an earlier connection.
TEST_F(UsbTest, ContextRefusedFails) {
    els.set("AT+CGDCONT=3,\"IP\",\"internet\"", PtyModem::error());
    startModem();
    int reason = -1;
    EXPECT_EQ(device.connectUsb(dialup(), reason), 0);
    EXPECT_EQ(reason, 22);
    EXPECT_EQ(modem->count("AT+CGDCONT=3,\"IP\",\"internet\""), 3);
    EXPECT_EQ(modem->count("AT+CGACT=1,3"), 0);
}

}  // namespace
