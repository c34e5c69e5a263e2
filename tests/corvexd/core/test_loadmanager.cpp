// Master, client and load manager in the test process, over a loopback of the test's
// own network namespace; raw TCP peers play misbehaving stations.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chargepointloadmanager.h"
#include "cloadmanagementalgorithm.h"
#include "cloadmanagerclient.h"
#include "cloadmanagerserver.h"
#include "llm_station_double.h"
#include "qt_test_app.h"
#include "qv_string.h"
#include "wait_until.h"

namespace {

// The test's sockets and the objects it builds meet on a loopback of their own. Threads
// started afterwards (the load manager's) share the namespace.
void enterPrivateNetwork() {
    // The new namespace belongs to the calling thread and is inherited by threads it starts later,
    // so this must run before a peer or load manager thread exists. Each test then has the fixed
    // LLM_TCP_PORT to itself. unshare needs the privilege to create a network namespace and fails
    // with EPERM otherwise.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
    ::close(fd);
}

// Builds a valid request that the tests then spoil in one place. The magic and the measured
// current are fixed; the tests vary address, group, ID and need.
ChargePointLLMRequest makeRequest(const char* address, const char* group, const char* id,
                                  int need) {
    ChargePointLLMRequest r;
    // The object is later sent byte for byte, so fields not set here, and any padding, must be
    // zero rather than stack contents.
    std::memset(&r, 0, sizeof r);
    r.magic = LLM_MAGIC;
    qv_copy_field(r.data.ipaddr, address);
    qv_copy_field(r.data.groupidentity, group);
    qv_copy_field(r.data.logicalid, id);
    r.data.needamp = need;
    r.data.currentamp = 100;
    return r;
}

// The wire format is the memory image of the struct. The explicit length matters: the image is
// full of zero bytes, at which a plain C string would stop.
std::string bytes(const ChargePointLLMRequest& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// What a raw peer got back: the bytes and whether the master closed the connection.
struct PeerResult {
    std::string reply;
    bool closed = false;
};

// Returns a connected blocking socket that the caller must close, or -1. The kernel completes the
// handshake for a listening port, so this can succeed before the master has run its event loop to
// accept.
int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or timeout_ms passes.
PeerResult readAll(int fd, int timeout_ms) {
    PeerResult result;
    // One deadline covers the whole call, so a peer that sends a little at a time cannot stretch
    // the wait beyond timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // On timeout the bytes read so far are returned and closed stays false, which is how a
        // caller tells a silent peer from one that hung up.
        if (left <= 0)
            return result;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll both go round again; the deadline check at the top
        // decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is an orderly close and a negative value an error such as a reset. Both count as
        // closed, because a master that closes with unread input may cause a reset instead of a
        // normal end.
        if (n <= 0) {
            result.closed = true;
            return result;
        }
        result.reply.append(buffer, static_cast<size_t>(n));
    }
}

// A peer on its own thread: sends the pieces (pausing between them) and reads the answer.
std::future<PeerResult> peer(std::vector<std::string> pieces, bool shutWrite = false,
                             quint16 port = LLM_TCP_PORT) {
    // The master usually lives on the test's thread and needs its event loop, so a blocking
    // exchange there would stall both sides. The arguments are captured by value because the
    // caller's temporaries may be gone before the thread uses them.
    return std::async(std::launch::async, [pieces, shutWrite, port] {
        PeerResult result;
        const int fd = connectLoopback(port);
        // A failed connection gives an empty reply with closed false, so it cannot be taken for a
        // refusal by the master.
        if (fd < 0)
            return result;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));  // pacing only
            // The master may refuse and close before the last piece is sent. MSG_NOSIGNAL turns
            // the resulting SIGPIPE, which would end the test process, into an error; the answer
            // is still read afterwards.
            if (::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0)
                break;
        }
        // Closing just the sending direction tells the master that no more bytes follow, while its
        // answer can still come back.
        if (shutWrite)
            ::shutdown(fd, SHUT_WR);
        // These 10 s are shorter than the 15 s that await allows, so a peer whose master stays
        // silent still delivers its result in time.
        result = readAll(fd, 10000);
        ::close(fd);
        return result;
    });
}

PeerResult await(std::future<PeerResult>& f) {
    // Runs the event loop while polling the future, which lets a master on this thread accept,
    // read and answer. Calling get() straight away would block that loop.
    EXPECT_TRUE(processEventsUntil(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    // get() moves the result out, so each future can be awaited once.
    return f.get();
}

// Copies no more than was received, so a short reply leaves the remaining fields zero and an empty
// one fails the magic check.
int32_t allottedOf(const std::string& reply) {
    ChargePointLLMReply r{};
    std::memcpy(&r, reply.data(), std::min(reply.size(), sizeof r));
    EXPECT_EQ(r.magic, LLM_MAGIC);
    return r.maxamp;
}

// A connection on the loopback: at once, unless the machine is busy.
constexpr int kConnectWaitMs = 30000;

class LoadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        enterPrivateNetwork();
        // Qt registers its network types on first use without a lock; use them once here
        // (listening, and connecting as the clients do) before several load managers do so
        // at the same time on their threads.
        QTcpServer first;
        // Port 0 lets the kernel choose a free port, which leaves LLM_TCP_PORT for the test
        // itself.
        ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, first.serverPort());
        ASSERT_TRUE(client.waitForConnected(kConnectWaitMs));
    }

    // A master on the test's thread, ticking only when the test says.
    std::unique_ptr<CLoadManagerServer> startMaster(LLMTestStation& station,
                                                    int requestTimeoutMs = 30000) {
        LLMEnvironment env = station.env();
        // One hour, far longer than a test lasts, so the periodic work does not change the station
        // list between two steps.
        env.tickMs = 3600 * 1000;
        env.requestTimeoutMs = requestTimeoutMs;
        // The master reads the fixture's clock through this pointer, so it must be destroyed
        // before the fixture. The tests keep it in a local variable, which ensures that.
        env.monotonicSeconds = [this] { return clock.load(); };
        auto server = std::make_unique<CLoadManagerServer>(env);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_TRUE(server->isListening());
        return server;
    }

    // Time in seconds as the master sees it. It stands still unless a test sets it, so stations do
    // not fall silent in tests that leave it alone.
    std::atomic<int64_t> clock{1000};
};

// The list as (logical ID, order number) pairs.
std::vector<std::pair<std::string, int>> orders(CLoadManagerServer& server) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : server.algorithm()->snapshot())
        out.emplace_back(qv_field_text(r.data.logicalid), r.order);
    return out;
}

TEST_F(LoadManagerTest, ListHandsOutOrderNumbersAndForgetsSilentStations) {
    LLMTestStation master("M", "10.0.0.1", 2);
    auto server = startMaster(master);
    // Calls the master directly without TCP, after setting the clock, so each step happens at an
    // exact second. The time passed becomes the moment the station was last seen.
    auto ask = [&](int64_t at, const char* id, int need, const char* address = "10.0.0.5") {
        clock = at;
        _ChargePointLLMData d = makeRequest(address, "site-A", id, need).data;
        return server->DoLoadManaging(d);
    };
    using List = std::vector<std::pair<std::string, int>>;
    // A and C ask for current and get 0 and 1 in order of arrival. B needs nothing, so it is
    // listed with -1, which means it holds no order number.
    ask(0, "A", 160);
    ask(1, "B", 0);
    ask(2, "C", 100);
    EXPECT_EQ(orders(*server), (List{{"A", 0}, {"B", -1}, {"C", 1}}));
    ask(3, "B", 50);   // starts asking: one above the largest held
    ask(4, "A", 0);    // stops asking
    ask(5, "C", 120);  // asks more: keeps its place
    EXPECT_EQ(orders(*server), (List{{"A", -1}, {"B", 2}, {"C", 1}}));
    // A gave up number 0 at second 4, so asking again puts it behind B: the largest held is 2 and
    // A gets 3. The same request brings a new address, which replaces the old one in A's record.
    ask(6, "A", 200, "10.0.0.77");
    EXPECT_EQ(orders(*server), (List{{"A", 3}, {"B", 2}, {"C", 1}}));
    EXPECT_STREQ(server->algorithm()->snapshot()[0].data.ipaddr, "10.0.0.77");

    // B was last seen at 3, C at 5: at 10 B has been silent for 7 s, C for 5.
    ask(10, "A", 200);
    EXPECT_EQ(orders(*server), (List{{"A", 3}, {"C", 1}}));
    // C was last seen at 5, so now it too has been silent for 7 s and is dropped, while A was
    // refreshed at 10.
    ask(12, "A", 200);
    EXPECT_EQ(orders(*server), (List{{"A", 3}}));
    // A station that comes back gets a new record and a new order number.
    ask(13, "B", 10);
    // B gets 4, one above A's 3, and not its earlier 2, because its old record was removed.
    EXPECT_EQ(orders(*server), (List{{"A", 3}, {"B", 4}}));
    // Once nobody holds one, numbers start again at 0.
    ask(14, "A", 0);
    ask(15, "B", 0);
    ask(16, "C", 40);
    // A and B stay listed, as both were seen within the last 2 s, but neither holds a number, so C
    // starts at 0.
    EXPECT_EQ(orders(*server), (List{{"A", -1}, {"B", -1}, {"C", 0}}));
}

TEST_F(LoadManagerTest, ListRefreshKeepsTheFirstGroupAndIdentity) {
    LLMTestStation master("M", "10.0.0.1", 2);
    auto server = startMaster(master);
    _ChargePointLLMData first = makeRequest("10.0.0.5", "site-A", "A", 100).data;
    server->DoLoadManaging(first);
    // Same logical ID but another group and address. Over TCP the other group would be refused;
    // the direct call gets past that check and reaches the list.
    _ChargePointLLMData second = makeRequest("10.0.0.6", "other", "A", 100).data;
    second.phaseconnection = 7;
    second.realamp[1] = 55;
    server->DoLoadManaging(second);
    const auto list = server->algorithm()->snapshot();
    // One entry shows that records are matched by logical ID, not by address or group.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(qv_field_text(list[0].data.groupidentity), "site-A");
    EXPECT_EQ(qv_field_text(list[0].data.ipaddr), "10.0.0.6");
    EXPECT_EQ(list[0].phaseForAllot, 7);
    EXPECT_EQ(list[0].data.realamp[1], 55);
}

TEST_F(LoadManagerTest, MasterRefusesBadRequestsAndServesGoodOnes) {
    LLMTestStation master("M", "10.0.0.1", 2);
    auto server = startMaster(master);
    const std::string good = bytes(makeRequest("10.0.0.5", "site-A", "A", 160));
    std::string highMagic = good;
    // Bytes 2 and 3 are the upper half of the magic on a little-endian machine. The changed
    // request is still served, so the comparison covers the lower two bytes.
    highMagic[2] = 0x12;
    highMagic[3] = 0x34;
    std::string wrongMagic = good;
    // The second byte stays 0x54, so the lower half now reads 0x5455, the number expected in the
    // log.
    wrongMagic[0] = 0x55;
    // Fields filled to their width carry no terminator.
    ChargePointLLMRequest full = makeRequest("10.0.0.5", "site-A", "", 160);
    // Reading such a field as a C string would run on into the next one. The master has to stop at
    // the field's width.
    std::memset(full.data.logicalid, 'L', sizeof full.data.logicalid);
    ChargePointLLMRequest fullAddress = full;
    std::memset(fullAddress.data.ipaddr, '9', sizeof fullAddress.data.ipaddr);
    ChargePointLLMRequest fullGroup = full;
    std::memset(fullGroup.data.groupidentity, 'G', sizeof fullGroup.data.groupidentity);
    // The newline right after the 64 letters proves that the logged text ends with the field and
    // takes in nothing from its neighbours.
    const std::string groupMessage = "Slave:" + std::string(64, 'G') + "\n";
    // The rows share one master, so their order matters: A is listed by the first row and is
    // refreshed, not added, by the next two. The row with the full logical ID counts on A being
    // there: 320 - 60 = 260, split between two equal needs, gives 130.
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        // Needed where the request is too short. With 203 of 204 bytes and the connection open the
        // master would go on waiting for the last byte. The short text needs no such end, because
        // its magic is already wrong in the first bytes.
        bool shutWrite;
        // 0: refused without a reply. Alone in a group of 3 a station asking 160 gets it
        // (320 less 2 x 60 reserve); beside A, 320 less 60 by need: 130.
        int allotted;
        // Part of the text expected in the log of a refusal; null in the rows that are served.
        const char* message;
    } cases[] = {
        // clang-format off
        {"whole request", {good}, false, 160, nullptr},
        {"bytes 2 and 3 of the magic are not looked at", {highMagic}, false, 160, nullptr},
        {"request in three pieces", {good.substr(0, 3), good.substr(3, 100), good.substr(103)},
         false, 160, nullptr},
        {"logical ID filling its field (beside A)", {bytes(full)}, false, 130, nullptr},
        {"203 bytes", {good.substr(0, 203)}, true, 0, "wrong size(203)"},
        {"205 bytes", {good + "x"}, false, 0, "wrong size(205)"},
        {"205 bytes in two pieces", {good.substr(0, 100), good.substr(100) + "x"}, false, 0,
         "wrong size(205)"},
        {"2000 bytes", {std::string(2000, '\x86')}, false, 0, "wrong magic number"},
        {"wrong magic", {wrongMagic}, false, 0, "wrong magic number(5455)"},
        {"text", {"GET / HTTP/1.0\r\n\r\n"}, false, 0, "wrong magic number"},
        {"short address", {bytes(makeRequest("1.2.3", "site-A", "A", 160))}, false, 0,
         "wrong IP string (1.2.3)"},
        {"no address", {bytes(makeRequest("abc.def.ghi", "site-A", "A", 160))}, false, 0,
         "wrong IP string (abc.def.ghi)"},
        {"address filling its field", {bytes(fullAddress)}, false, 0,
         "wrong IP string (999999999999999999)"},
        {"other group", {bytes(makeRequest("10.0.0.5", "site-B", "A", 160))}, false, 0,
         "Wrong Group Identity: Master:site-A Slave:site-B"},
        {"group filling its field", {bytes(fullGroup)}, false, 0, groupMessage.c_str()},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before the peer and ends after its connection has closed, so the text
        // belongs to this row alone.
        testing::internal::CaptureStderr();
        auto f = peer(c.pieces, c.shutWrite);
        const PeerResult r = await(f);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.closed);
        if (c.allotted) {
            ASSERT_EQ(r.reply.size(), sizeof(ChargePointLLMReply));
            EXPECT_EQ(allottedOf(r.reply), c.allotted);
            ChargePointLLMReply reply;
            std::memcpy(&reply, r.reply.data(), sizeof reply);
            // The reply also carries the 60 that the master holds back for each station not yet
            // listed.
            EXPECT_EQ(reply.fallback, 60);
        } else {
            EXPECT_EQ(r.reply, "");
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

TEST_F(LoadManagerTest, FullGroupServesListedStationsOnly) {
    LLMTestStation master("M", "10.0.0.1", 2);
    // With room for a single station, A fills the group. B must then be turned away, while A,
    // already listed, can ask again.
    master.settings.change([](NetworkLinkData& d) { d.chargernumber = 1; });
    auto server = startMaster(master);
    auto f1 = peer({bytes(makeRequest("10.0.0.5", "site-A", "A", 160))});
    EXPECT_EQ(await(f1).reply.size(), sizeof(ChargePointLLMReply));
    auto f2 = peer({bytes(makeRequest("10.0.0.6", "site-A", "B", 160))});
    const PeerResult refused = await(f2);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.reply, "");
    auto f3 = peer({bytes(makeRequest("10.0.0.5", "site-A", "A", 160))});
    EXPECT_EQ(await(f3).reply.size(), sizeof(ChargePointLLMReply));
}

TEST_F(LoadManagerTest, SilentPeerDoesNotHoldUpTheOthers) {
    LLMTestStation master("M", "10.0.0.1", 2);
    // A minute is longer than await's 15 s, so the good peer cannot owe its answer to the silent
    // ones having timed out.
    auto server = startMaster(master, 60000);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connectLoopback(LLM_TCP_PORT));
        ASSERT_GE(silent.back(), 0);
    }
    // Connected and sent before the good peer, so the master holds it when it is reset.
    const int half = connectLoopback(LLM_TCP_PORT);
    ASSERT_GE(half, 0);
    // Under half of the 204 bytes, so the master has started on this request but cannot finish it.
    const std::string halfRequest = bytes(makeRequest("10.0.0.7", "site-A", "H", 160)).substr(0, 100);
    ASSERT_EQ(::send(half, halfRequest.data(), halfRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(halfRequest.size()));
    auto good = peer({bytes(makeRequest("10.0.0.5", "site-A", "A", 160))});
    const PeerResult r = await(good);
    EXPECT_EQ(r.reply.size(), sizeof(ChargePointLLMReply));
    EXPECT_FALSE(readAll(silent[0], 0).closed) << "the silent peer is still waited for";
    for (int fd : silent)
        ::close(fd);
    // Destroying the master must also close connections whose request is incomplete; otherwise the
    // peer would wait for an answer in vain.
    server.reset();  // ends the half request's connection
    EXPECT_TRUE(readAll(half, 10000).closed);
    ::close(half);
}

TEST_F(LoadManagerTest, SilentPeerIsDroppedAfterTheRequestTimeout) {
    LLMTestStation master("M", "10.0.0.1", 2);
    auto server = startMaster(master, 200);
    // The peer sends 50 bytes and keeps its sending side open, so the close seen below comes from
    // the master's 200 ms limit and not from an end of input.
    auto f = peer({bytes(makeRequest("10.0.0.5", "site-A", "A", 160)).substr(0, 50)});
    const PeerResult r = await(f);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.reply, "");
}

TEST_F(LoadManagerTest, FloodOfConnectionsLeavesTheMasterServing) {
    LLMTestStation master("M", "10.0.0.1", 2);
    // The long timeout keeps the master from making room simply by letting the silent connections
    // expire during the test.
    auto server = startMaster(master, 60000);
    // More connections than the master serves at once, opened and left silent.
    auto opening = std::async(std::launch::async, [] {
        std::vector<int> fds;
        for (int i = 0; i < 150; ++i) {
            const int fd = connectLoopback(LLM_TCP_PORT);
            // Connections that fail are left out, as the test does not depend on how many of the
            // 150 succeed.
            if (fd >= 0)
                fds.push_back(fd);
        }
        return fds;
    });
    // The connections are opened on another thread while events run here, because connect can
    // block once the listening queue is full and the master has to accept to empty it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000));
    const std::vector<int> flood = opening.get();
    auto good = peer({bytes(makeRequest("10.0.0.5", "site-A", "A", 160))});
    EXPECT_EQ(await(good).reply.size(), sizeof(ChargePointLLMReply));
    for (int fd : flood)
        ::close(fd);
}

TEST_F(LoadManagerTest, MasterGivesItselfItsShareEveryTick) {
    LLMTestStation master("M", "not-an-ip", 2);
    master.settings.change([](NetworkLinkData& d) {
        // The station's own address is no IP, so the master has to list itself under this one, as
        // checked below.
        qv_copy_field(d.master_wanip, "10.9.9.9");
        // A group of one holds nothing back for others, so the master's need of 160 fits within
        // 320 in full.
        d.chargernumber = 1;
    });
    master.station->phase = 7;
    master.station->real[0] = 100;
    master.station->real[1] = 0;
    master.station->real[2] = 0;
    // Built by hand because startMaster sets a tick of one hour, and here the ticks are what is
    // tested.
    LLMEnvironment env = master.env();
    env.tickMs = 20;
    CLoadManagerServer server(env);
    // Two applications show that the share is given again at later ticks and not just once at the
    // start.
    ASSERT_TRUE(processEventsUntil([&] { return master.station->appliedCount() >= 2; }, 5000));
    EXPECT_EQ(master.station->lastApplied(), 160);
    // A single entry after several ticks: the state is reported when it changes, not every time.
    EXPECT_EQ(master.station->states(), std::vector<int>{LLM_CONNECTED});
    const auto list = server.algorithm()->snapshot();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(qv_field_text(list[0].data.ipaddr), "10.9.9.9");
    EXPECT_EQ(qv_field_text(list[0].data.logicalid), "M");
    // With phase setting 7 the currents are listed in turned order: the 100 measured at index 0
    // appears at index 1.
    EXPECT_EQ(list[0].data.realamp[0], 0);
    EXPECT_EQ(list[0].data.realamp[1], 100);
}

TEST(LoadManagerClientAddress, MasterAddressFollowsTheSettings) {
    const struct {
        const char* name;
        int external;
        const char* wanip;
        const char* masterLlmip;
        const char* expected;
    } cases[] = {
        {"own network, last octet 1", 0, "10.0.0.57", "", "10.0.0.1"},
        {"external gateway", 1, "10.0.0.57", "192.168.7.20", "192.168.7.20"},
        {"external gateway without address", 1, "10.0.0.57", "", ""},
        {"external gateway with a short address", 1, "10.0.0.57", "1.2.3", ""},
        {"own address without a point", 0, "none", "", ""},
        {"no own address", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkLinkData d{};
        d.use_external_gw = static_cast<uint8_t>(c.external);
        qv_copy_field(d.wanip, c.wanip);
        qv_copy_field(d.master_llmip, c.masterLlmip);
        EXPECT_EQ(CLoadManagerClient::masterAddress(d).toStdString(), c.expected);
    }
}

class LoadManagerClientTest : public LoadManagerTest {
protected:
    std::unique_ptr<CLoadManagerClient> startClient(LLMTestStation& station,
                                                    int replyTimeoutMs = 5000) {
        LLMEnvironment env = station.env();
        // Short ticks make the client ask the master again every 50 ms, so a change on the
        // master's side shows up quickly.
        env.tickMs = 50;
        env.replyTimeoutMs = replyTimeoutMs;
        return std::make_unique<CLoadManagerClient>(env);
    }
};

TEST_F(LoadManagerClientTest, ClientAppliesTheMastersShareAndFallsBackWithoutIt) {
    LLMTestStation master("M", "10.0.0.1", 2);
    // The numbers differ on purpose: 100 can come from the master's share, 50 from the client's
    // own fallback and 70 from the fallback sent by the master.
    master.settings.change([](NetworkLinkData& d) { d.fallback = 70; });
    LLMTestStation client("C", "10.0.0.2", 3);
    client.settings.change([](NetworkLinkData& d) { d.fallback = 50; });
    client.station->need = 100;
    auto server = startMaster(master);
    auto station = startClient(client);
    LLMStationDouble* s = client.station;

    // Alone in a group of 3 with reserve 2 x 70: min(100, 320 - 140) = 100.
    ASSERT_TRUE(processEventsUntil([&] { return s->lastApplied() == 100; }, 5000));
    EXPECT_EQ(s->masterFallback.load(), 70);
    EXPECT_EQ(station->connectionState(), LLM_CONNECTED);
    EXPECT_EQ(s->states(), std::vector<int>{LLM_CONNECTED});

    // The reset also frees the port. Assigning a new master over a living one would build the new
    // one first, and it could not listen.
    server.reset();  // the master goes away: connections are refused
    ASSERT_TRUE(processEventsUntil([&] { return s->lastApplied() == 50; }, 5000));
    // Waited for separately, so the test does not rely on the fallback and the state changing in
    // the same step.
    ASSERT_TRUE(
        processEventsUntil([&] { return station->connectionState() == LLM_NOT_CONNECTED; }, 5000));

    server = startMaster(master);  // and comes back
    ASSERT_TRUE(processEventsUntil([&] { return s->lastApplied() == 100; }, 5000));
    // Many ticks passed in each phase, yet each phase left one entry, in order.
    EXPECT_EQ(s->states(), (std::vector<int>{LLM_CONNECTED, LLM_NOT_CONNECTED, LLM_CONNECTED}));
}

TEST_F(LoadManagerClientTest, MasterThatNeverAnswersMeansFallback) {
    LLMTestStation client("C", "10.0.0.2", 3);
    client.settings.change([](NetworkLinkData& d) { d.fallback = 50; });
    // Accepts connections (the kernel does) but never reads or answers.
    QTcpServer mute;
    mute.setMaxPendingConnections(1000);
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, LLM_TCP_PORT));
    // Qt leaves the connections in the kernel's queue, where the client sees them as established
    // although nobody will read its request.
    mute.pauseAccepting();
    auto station = startClient(client, 200);
    // Each attempt has to run into the 200 ms reply timeout before the fallback is applied, and a
    // second one shows that the client keeps trying.
    ASSERT_TRUE(processEventsUntil([&] { return client.station->appliedCount() >= 2; }, 5000));
    for (int c : client.station->applied())
        EXPECT_EQ(c, 50);
    EXPECT_EQ(station->connectionState(), LLM_CONNECTED) << "the connection itself succeeded";
}

TEST_F(LoadManagerClientTest, WrongReplyIsIgnored) {
    LLMTestStation client("C", "10.0.0.2", 3);
    const struct {
        const char* name;
        // A correct reply has 12 bytes. The strings are built with a length because they contain
        // zero bytes. Twelve bytes of 7 read as 0x07070707, logged without the leading zero.
        std::string reply;
        // Null where no log text is required; that row checks just that the cut-off reply has no
        // effect.
        const char* message;
    } cases[] = {
        {"13 bytes", std::string("\x86\x54\0\0", 4) + std::string(9, '\1'), "wrong size(13)"},
        {"wrong magic", std::string(12, '\7'), "wrong magic number(7070707)"},
        {"short and closed", std::string("\x86\x54\0\0\1", 5), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer fake;
        ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, LLM_TCP_PORT));
        const std::string reply = c.reply;
        // The handler runs in this thread's event loop, so the fake master answers while events
        // are processed below. It replies without reading the request.
        QObject::connect(&fake, &QTcpServer::newConnection, [&fake, reply] {
            QTcpSocket* s = fake.nextPendingConnection();
            s->write(reply.data(), static_cast<qint64>(reply.size()));
            // Closes once the written bytes have gone out, so the client gets the whole reply
            // first.
            s->disconnectFromHost();
        });
        testing::internal::CaptureStderr();
        auto station = startClient(client);
        // The condition is never true, so this runs events for the full 300 ms, enough for several
        // ticks of 50 ms.
        processEventsUntil([] { return false; }, 300);
        // The client ends before the log and the applied values are examined, and before the fake
        // master it talks to is destroyed.
        station.reset();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        for (int applied : client.station->applied())
            EXPECT_EQ(applied, 60) << "only the own fallback, never the reply";
        // Still INT_MIN, so no fallback value from a bad reply was passed on to the station.
        EXPECT_EQ(client.station->masterFallback.load(), INT_MIN);
    }
}

TEST_F(LoadManagerClientTest, UnusableMasterAddressAppliesFallbackAtEveryTick) {
    LLMTestStation client("C", "10.0.0.2", 3);
    client.settings.change([](NetworkLinkData& d) {
        // Without a master address there is nothing to connect to, and the client has to apply its
        // own fallback itself at each tick.
        d.master_llmip[0] = '\0';
        d.fallback = 45;
    });
    auto station = startClient(client);
    ASSERT_TRUE(processEventsUntil([&] { return client.station->appliedCount() >= 3; }, 5000));
    for (int c : client.station->applied())
        EXPECT_EQ(c, 45);
    EXPECT_TRUE(client.station->states().empty()) << "no connection was tried";
}

// The whole load manager on its own thread.
TEST_F(LoadManagerTest, RoleIsChosenOnceFromTheSettings) {
    const struct {
        const char* name;
        int enable;
        int mode;
        ChargePointLoadManager::Role role;
    } cases[] = {
        {"master", 1, 2, ChargePointLoadManager::ROLE_MASTER},
        {"client", 1, 3, ChargePointLoadManager::ROLE_CLIENT},
        {"other mode", 1, 1, ChargePointLoadManager::ROLE_NONE},
        {"disabled master", 0, 2, ChargePointLoadManager::ROLE_NONE},
        {"disabled client", 0, 3, ChargePointLoadManager::ROLE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LLMTestStation station("S", "10.0.0.1", c.mode);
        station.settings.change([&](NetworkLinkData& d) { d.llm_enable = c.enable; });
        LLMEnvironment env = station.env();
        env.tickMs = 20;
        ChargePointLoadManager manager(env);
        // waitUntil without event processing is enough here, since the manager does its work on
        // its own thread.
        ASSERT_TRUE(waitUntil(
            [&] { return manager.role() != ChargePointLoadManager::ROLE_UNDECIDED; }, 5000));
        EXPECT_EQ(manager.role(), c.role);
        if (c.role == ChargePointLoadManager::ROLE_MASTER) {
            // A master enters itself in the list during a tick. Waiting for its first applied
            // share makes sure the report below already contains it.
            ASSERT_TRUE(waitUntil([&] { return station.station->appliedCount() > 0; }, 5000));
        }
        LLMStatusReport report;
        manager.buildReport(report);
        EXPECT_EQ(report.type, LLM_REPORT_TYPE);
        EXPECT_EQ(report.devicemode, c.mode);
        EXPECT_EQ(report.enable, c.enable);
        EXPECT_EQ(report.chargernumber, 3);
        EXPECT_STREQ(report.groupidentity, "site-A");
        EXPECT_STREQ(report.logicalid, "S");
        // Only a master lists stations, itself among them.
        if (c.role == ChargePointLoadManager::ROLE_MASTER) {
            ASSERT_EQ(report.count, 1);
            EXPECT_EQ(qv_field_text(report.entries[0].logicalid), "S");
            EXPECT_EQ(qv_field_text(report.entries[0].ipaddr), "10.0.0.1");
            EXPECT_EQ(report.entries[0].needamp, 160);
        } else {
            EXPECT_EQ(report.count, 0);
        }
    }
}

TEST_F(LoadManagerTest, RoleWaitsForTheProtocolService) {
    LLMTestStation station("S", "10.0.0.2", 3);
    station.station->available = false;
    LLMEnvironment env = station.env();
    env.serviceRetryMs = 20;
    ChargePointLoadManager manager(env);
    // Several questions show that the manager keeps retrying, here every 20 ms, instead of
    // settling on a role without the service.
    ASSERT_TRUE(waitUntil([&] { return station.station->availabilityAsked >= 3; }, 5000))
        << "asked again and again";
    EXPECT_EQ(manager.role(), ChargePointLoadManager::ROLE_UNDECIDED);
    // The manager has to notice this at a later retry without being restarted, and then take the
    // client role from mode 3.
    station.station->available = true;
    ASSERT_TRUE(
        waitUntil([&] { return manager.role() == ChargePointLoadManager::ROLE_CLIENT; }, 5000));
}

TEST_F(LoadManagerTest, ThreeStationsShareThroughOneMaster) {
    LLMTestStation master("M", "10.0.0.1", 2);
    LLMTestStation c1("C1", "10.0.0.2", 3);
    LLMTestStation c2("C2", "10.0.0.3", 3);
    c2.station->need = 320;
    // Declared after the stations, so the managers and their threads are destroyed before the
    // station objects they use.
    std::vector<std::unique_ptr<ChargePointLoadManager>> managers;
    for (LLMTestStation* s : {&master, &c1, &c2}) {
        LLMEnvironment env = s->env();
        env.tickMs = 50;
        managers.push_back(std::make_unique<ChargePointLoadManager>(env));
    }
    // Average share of 320 among needs 160, 160 and 320 once all three are listed.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The needs add up to 640 for 320 available, so each gets half: 80, 80 and 160. All
            // three are checked together, as earlier ticks give other shares; the master alone,
            // for example, gets its full 160 out of 320 - 2 x 60.
            return master.station->lastApplied() == 80 && c1.station->lastApplied() == 80 &&
                   c2.station->lastApplied() == 160;
        },
        10000));
    LLMStatusReport report;
    // The first manager is the master, because its station comes first in the loop above; clients
    // report no stations.
    managers[0]->buildReport(report);
    EXPECT_EQ(report.count, 3);
}

}  // namespace
