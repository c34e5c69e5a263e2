// llmreq-cgi behind lighttpd against the real corvexd as the load-management master of a
// group, in a network namespace of the test's own (the load-management port is fixed). The
// test plays two member stations on the master's port; the master lists them beside itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.h"
#include "lighttpd_server.h"
#include "llm_records.h"
#include "llmreq_reply.h"
#include "network_namespace.h"
#include "qv_process.h"
#include "qv_string.h"
#include "sandbox.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

// The test relies on each line being matched whole, so changing a figure of a member also means
// changing its line.
struct Member {
    const char* id;
    const char* address;
    // Currents are in whole tenths of an ampere: need 160 comes back as 16.0, offered 100 as 10.0
    // and real 98 as 9.8.
    int wiring, need, offered, real[3];
    const char* line;  // its line in the reply, behind the number and comma
};

// The two wirings make the reply name the phases differently: 1 reads "L1 L3 L2" and 8 reads "L3".
// The second member therefore draws its current in the third slot only.
const Member kMembers[] = {
    {"CP-A", "10.9.0.2", 1, 160, 100, {98, 0, 0}, "CP-A,10.9.0.2,L1 L3 L2,16.0,10.0,9.8,0.0,0.0"},
    {"CP-B", "10.9.0.3", 8, 320, 215, {0, 0, 214}, "CP-B,10.9.0.3,L3,32.0,21.5,0.0,0.0,21.4"},
};

// One request on a new connection to the master, as a member sends it; true once answered.
bool askMaster(const Member& m) {
    ChargePointLLMRequest request;
    // The struct goes out as raw bytes, so fields not set below and any padding are sent as zeros
    // instead of stack content.
    std::memset(&request, 0, sizeof request);
    request.magic = LLM_MAGIC;
    qv_copy_field(request.data.ipaddr, m.address);
    // Has to equal the groupidentity that SetUp gives the master.
    qv_copy_field(request.data.groupidentity, "site-cgi");
    qv_copy_field(request.data.logicalid, m.id);
    request.data.phaseconnection = m.wiring;
    request.data.needamp = m.need;
    request.data.currentamp = m.offered;
    // Copies the bytes of three ints, which relies on realamp holding ints as well.
    std::memcpy(request.data.realamp, m.real, sizeof m.real);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(LLM_TCP_PORT);
    // Both members connect over loopback, so what tells them apart is the address and id inside
    // the request.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    // MSG_NOSIGNAL turns a connection closed by the master into a failed send; without it SIGPIPE
    // would end the test process. A failed socket needs no branch of its own, since connect on -1
    // fails too.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, &request, sizeof request, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof request)) {
        ChargePointLLMReply reply{};
        size_t got = 0;
        // TCP may deliver the reply in pieces, so reading goes on until the struct is full. The
        // five seconds apply to each wait, not to the whole reply.
        while (got < sizeof reply) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = ::read(fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A reply cut short by a time-out or a closed connection does not count as an answer.
        answered = got == sizeof reply && reply.magic == LLM_MAGIC;
    }
    ::close(fd);
    return answered;
}

// The five currents of a charger line (its last five fields).
std::vector<float> currents(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');)
        fields.push_back(f);
    std::vector<float> out;
    for (size_t i = fields.size() >= 5 ? fields.size() - 5 : 0; i < fields.size(); ++i)
        out.push_back(std::strtof(fields[i].c_str(), nullptr));
    return out;
}

// SetUp goes from the outside in: namespace, station root, settings, board, daemon, web server.
// TearDown undoes the running parts in reverse, after stopping the member thread.
class LlmreqWithCorvexd : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        namespaces = std::make_unique<NetworkNamespaces>("qvllmcgi-");
        const std::string ns = namespaces->add("station");
        ASSERT_FALSE(ns.empty());
        // Everything this thread starts from now on lives in the namespace.
        inNamespace = std::make_unique<ThreadInNetwork>(ns);
        ASSERT_TRUE(inNamespace->entered());

        prepareStationRoot(root);
        root.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
        root.linkProgram("/usr/bin/propset", testProgram("propset"));
        RunOptions options;
        options.timeout_ms = 20000;
        // The id set here is how the test recognizes the master's own line. It is set before
        // corvexd starts.
        ASSERT_TRUE(qv_run({"/usr/bin/propset", "ChargePointId=CGIMASTER"}, options).ok());
        // Several of these values are expected back in the reply: device_mode=2 as "Gateway",
        // active_device=1 as "Ethernet", and wanip as the address in the master's own line.
        ASSERT_TRUE(qv_run({"/usr/bin/nwstatus_sim", "ready=1", "active_device=1", "llm_enable=1",
                            "device_mode=2", "policy=0", "maxamp=320", "fallback=60",
                            "chargernumber=3", "groupidentity=site-cgi", "wanip=127.0.0.1"},
                           options)
                        .ok());
        board = startSimulatedBoard(root);
        ASSERT_NE(board, nullptr);
        corvexd = startDaemon(root, {"/usr/bin/corvexd"}, "/var/run/corvexd.pid");
        ASSERT_GT(corvexd, 0);

        server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{"20", "", true});
        server->addProgram("llmreq-cgi", testProgram("llmreq-cgi"));
        writeWebSessions(root, {{"127.0.0.1"}});
        ASSERT_TRUE(server->start()) << server->error();
    }
    // Googletest also calls this after a failed assertion in SetUp, so server may still be null
    // and the member thread may never have been started.
    void TearDown() override {
        stopMembers();
        if (server)
            server->stop();
        stopDaemon(corvexd);
        board.reset();
        inNamespace.reset();
        namespaces.reset();
    }

    // The members ask every second, as stations do every few, so that none drops out.
    void startMembers() {
        // An ASSERT in a helper only returns from the helper, so the caller must test
        // HasFatalFailure before going on.
        ASSERT_TRUE(waitUntil([] { return askMaster(kMembers[0]); }, 30000, 200))
            << "the master does not answer on its port\n"
            << moduleLog();
        // A new thread inherits the network namespace of the thread that creates it, so loopback
        // in askMaster is the station's.
        members = std::thread([this] {
            while (!stopping) {
                for (const Member& m : kMembers)
                    askMaster(m);
                // The second is slept in tenths so that the pause delays stopMembers by about 100
                // ms at most.
                for (int i = 0; i < 10 && !stopping; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The flag is not reset, so members cannot be started again in the same fixture. The join is
    // required, because destroying a joinable std::thread terminates the process.
    void stopMembers() {
        stopping = true;
        if (members.joinable())
            members.join();
    }
    // An answer that is not received fails the test even when a later poll succeeds, since EXPECT
    // records the failure at once.
    LlmreqReply ask() {
        const HttpAnswer answer = server->post("llmreq-cgi", R"({"req":"llmreq","action":1})");
        EXPECT_TRUE(answer.received) << answer.error;
        return LlmreqReply::parse(answer.body);
    }
    std::string moduleLog() const { return root.readFile("/mnt/config/qv/log/corvexd.log"); }
    std::string logs() const {
        return root.readFile("/tmp/web-cgi.log") + server->log() + moduleLog();
    }

    std::unique_ptr<NetworkNamespaces> namespaces;
    std::unique_ptr<ThreadInNetwork> inNamespace;
    std::unique_ptr<BackgroundProcess> board;
    pid_t corvexd = 0;
    std::unique_ptr<CgiWebServer> server;
    std::thread members;
    std::atomic<bool> stopping{false};
};

TEST_F(LlmreqWithCorvexd, GatewayShowsItsMembersItselfAndTheSum) {
    startMembers();
    ASSERT_FALSE(HasFatalFailure());
    LlmreqReply reply;
    // The lambda writes to the outer reply, so the expectations below examine the very answer that
    // ended the wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            reply = ask();
            return reply.code == 1000 && reply["charger_count"] == "3";
        },
        30000, 200))
        << "code " << reply.code << ", charger_count " << reply["charger_count"] << "\n"
        << logs();

    EXPECT_EQ(reply["device_mode"], "Gateway");
    EXPECT_EQ(reply["llm_mode"], "LLM Enabled");
    EXPECT_EQ(reply["master_up"], "Connected to Gateway");
    EXPECT_EQ(reply["active_device"], "Ethernet");
    EXPECT_EQ(reply["total_chargers"], "3");
    EXPECT_EQ(reply["llm_groupid"], "site-cgi");

    // Three lines in list order, numbered from 1: the two members as they asked, and the
    // master's own line marked "(M)".
    std::vector<std::string> lines;
    for (int i = 1; i <= 3; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "charger%02d_datastring", i);
        lines.push_back(reply[key]);
    }
    EXPECT_EQ(reply.filledChargerLines(), 3);
    int own = 0;
    float sum[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const std::string& line = lines[i];
        // The master's place in the list and its currents are not fixed here, so only the start of
        // its line is compared.
        if (line.rfind(number + "(M),CGIMASTER,127.0.0.1,", 0) == 0) {
            ++own;
        } else {
            bool known = false;
            for (const Member& m : kMembers)
                known = known || line == number + "," + m.line;
            EXPECT_TRUE(known) << line;
        }
        const std::vector<float> c = currents(line);
        // Must be fatal, because the loop below indexes five elements.
        ASSERT_EQ(c.size(), 5u) << line;
        for (int k = 0; k < 5; ++k)
            sum[k] += c[k];
    }
    EXPECT_EQ(own, 1);
    char summary[160];
    // The expected totals are added up from the lines themselves, as the master's own share is not
    // known beforehand. Printing one decimal hides the small errors of float addition.
    std::snprintf(summary, sizeof summary,
                  "Total: Request: %.1f A, PWM: %.1f A, Phase1: %.1f A, Phase2: %.1f A, Phase3: "
                  "%.1f A",
                  static_cast<double>(sum[0]), static_cast<double>(sum[1]),
                  static_cast<double>(sum[2]), static_cast<double>(sum[3]),
                  static_cast<double>(sum[4]));
    EXPECT_EQ(reply["chargers_summary"], summary);
}

}  // namespace
