// The interface, route, name-server and DHCP helpers: route tables and name-server files
// as fixtures in the sandbox, stand-in programs that log their arguments, and real
// interfaces in a network namespace of the test's own.
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net_helpers.h"
#include "network_namespace.h"
#include "nw_run.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "text_lines.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

// One log for all placed programs, so the order of calls between different programs can be checked
// too.
constexpr const char kCalls[] = "/tmp/calls.log";

// A stand-in program at a board path: it appends its name and arguments to the calls
// log, then runs body.
void placeStandIn(const SandboxRoot& root, const std::string& boardPath, const std::string& body) {
    // The name logged is the last part of the path: "/etc/init.d/dnsmasq" called with restart
    // gives the line "dnsmasq restart".
    const std::string name = fs::path(boardPath).filename();
    // The call is logged before the body runs, so it is recorded even when the body exits with an
    // error or hangs. With an empty body the script ends with the status of echo, which is
    // success.
    root.writeFile(boardPath, "#!/bin/sh\necho \"" + name + " $*\" >> '" + root.real(kCalls) +
                                  "'\n" + body + "\n");
    // A freshly written file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(root.real(boardPath), fs::perms::owner_all);
}

// The log grows over a whole test; loops that compare it exactly remove the file before each case.
Lines calls(const SandboxRoot& root) {
    return splitLines(root.readFile(kCalls));
}

// ---- default gateway ----

constexpr const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one line in the column order of kRouteHeader. The zeros before the mask are RefCnt, Use
// and Metric, those after it MTU, Window and IRTT.
std::string route(const std::string& iface, const std::string& dest, const std::string& gate,
                  const std::string& flags, const std::string& mask) {
    return iface + "\t" + dest + "\t" + gate + "\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

class GatewayTest : public SandboxTest {};

// Finding no route is not an error: the result is 0 with an empty text as long as the table could
// be read.
TEST_F(GatewayTest, DefaultRouteOfInterface) {
    struct Case {
        const char* label;
        const char* name;
        std::string table;
        const char* gateway;
    };
    // Addresses stand in the table as hexadecimal with the bytes reversed: 0101A8C0 is C0 A8 01 01
    // read from the end, 192.168.1.1.
    const std::string eth0Default = route("eth0", "00000000", "0101A8C0", "0003", "00000000");
    // A line counts when its destination is 00000000 and its flags hold both 1 (up) and 2
    // (gateway); further bits do no harm, as in 0007. Hexadecimal 0013 is 19 and has both bits,
    // while decimal 13 would lack the 2 and the line would be skipped. The name is matched as a
    // prefix, so "eth" finds eth0.
    const Case cases[] = {
        {"eth0 through 192.168.1.1", "eth0", eth0Default, "192.168.1.1"},
        {"another interface", "apcli0", eth0Default, ""},
        {"name is a prefix", "eth", eth0Default, "192.168.1.1"},
        {"last matching line wins", "eth0",
         eth0Default + route("eth0", "00000000", "FE01A8C0", "0003", "00000000"), "192.168.1.254"},
        {"up without gateway flag skipped", "eth0",
         eth0Default + route("eth0", "00000000", "0201A8C0", "0001", "00000000"), "192.168.1.1"},
        {"gateway flag without up skipped", "eth0",
         route("eth0", "00000000", "0201A8C0", "0002", "00000000"), ""},
        {"host route with gateway counts", "eth0",
         route("eth0", "00000000", "0301A8C0", "0007", "00000000"), "192.168.1.3"},
        {"flags are hexadecimal", "eth0", route("eth0", "00000000", "0401A8C0", "0013", "00000000"),
         "192.168.1.4"},
        {"other destination", "eth0", route("eth0", "0001A8C0", "0101A8C0", "0003", "00FFFFFF"),
         ""},
        {"name longer than eight characters", "wlan0-sta",
         route("wlan0-sta1", "00000000", "010010AC", "0003", "00000000"), "172.16.0.1"},
        {"malformed lines passed over", "eth0",
         "eth0 garbage\n" + route("eth0", "0000", "0101A8C0", "0003", "00000000") + eth0Default,
         "192.168.1.1"},
        {"header only", "eth0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        root.writeFile("/proc/net/route", kRouteHeader + c.table);
        // Old content shows that the output is really written, and emptied when no line matches.
        char text[16] = "stale";
        EXPECT_EQ(get_default_gateway(c.name, "0.0.0.0", "0.0.0.0", text), 0);
        EXPECT_STREQ(text, c.gateway);
    }
}

// Unlike a table without a match, a missing table gives -1; the output is emptied in both cases.
TEST_F(GatewayTest, MissingRouteTableClearsOutput) {
    char text[16] = "stale";
    EXPECT_EQ(get_default_gateway("eth0", "0.0.0.0", "0.0.0.0", text), -1);
    EXPECT_STREQ(text, "");
}

// ---- name servers ----

class DnsTest : public SandboxTest {
protected:
    // The folder has to exist, as write_dns_conf does not create it; the script succeeds unless a
    // test replaces it.
    void SetUp() override {
        placeStandIn(root, "/etc/init.d/dnsmasq", "");
        fs::create_directories(root.real("/tmp/dnsmasq.d"));
    }
};

// Null and an empty string both mean no server. The values become lines of a dnsmasq
// configuration, so one with a line end would add an option of its own; a single bad value refuses
// the whole file. The restart follows in all cases, and the result still tells of the refusal.
TEST_F(DnsTest, WriteDnsConfWritesGivenServersAndRestartsDnsmasq) {
    struct Case {
        const char* label;
        const char* primary;
        const char* secondary;
        int result;
        const char* content;  // nullptr: no file
    };
    const Case cases[] = {
        {"primary only", "10.0.0.53", "", 0, "no-resolv\nserver=10.0.0.53\n"},
        {"both", "10.0.0.53", "10.0.0.54", 0, "no-resolv\nserver=10.0.0.53\nserver=10.0.0.54\n"},
        {"secondary only", nullptr, "10.0.0.54", 0, "no-resolv\nserver=10.0.0.54\n"},
        {"neither", "", "", -1, nullptr},
        {"neither, null", nullptr, nullptr, -1, nullptr},
        {"line end in a value", "10.0.0.53\ndhcp-script=/tmp/x", "", -1, nullptr},
        {"blank in a value", "10.0.0.53", "10.0.0.54 x", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, the file of an earlier case could pass for one written now, and the
        // earlier restart would be counted again.
        fs::remove(root.real(kDnsmasqDnsConf));
        fs::remove(root.real(kCalls));
        EXPECT_EQ(write_dns_conf(c.primary, c.secondary), c.result);
        if (c.content) {
            EXPECT_EQ(root.readFile(kDnsmasqDnsConf), c.content);
        } else {
            EXPECT_FALSE(root.exists(kDnsmasqDnsConf));
        }
        EXPECT_EQ(calls(root), Lines{"dnsmasq restart"});
    }
}

// With the folder gone the file cannot be created. The restart itself succeeds here, so the -1
// comes from the writing alone.
TEST_F(DnsTest, UnwritableDnsConfFailsAndStillRestarts) {
    fs::remove_all(root.real("/tmp/dnsmasq.d"));
    EXPECT_EQ(write_dns_conf("10.0.0.53", ""), -1);
    EXPECT_EQ(calls(root), Lines{"dnsmasq restart"});
}

// A script that exits with an error and a script that does not exist give the same result.
TEST_F(DnsTest, RestartDnsmasqReportsTheScriptsResult) {
    EXPECT_EQ(restart_dnsmasq(), 0);
    placeStandIn(root, "/etc/init.d/dnsmasq", "exit 1");
    EXPECT_EQ(restart_dnsmasq(), -1);
    fs::remove(root.real("/etc/init.d/dnsmasq"));
    EXPECT_EQ(restart_dnsmasq(), -1);
}

// The thread that restarts dnsmasq is stopped between the script's stop and its start:
// the script is not cut there, and the name server comes back.
TEST_F(DnsTest, RestartIsNotCutByTheStop) {
    const std::string stopped = root.real("/tmp/dnsmasq-stopped");
    const std::string go = root.real("/tmp/go");
    const std::string started = root.real("/tmp/dnsmasq-started");
    // The script marks that it has begun, then waits for the "go" file. That holds it in the
    // middle of its work for as long as the test needs.
    placeStandIn(root, "/etc/init.d/dnsmasq",
                 "touch '" + stopped + "'\nwhile [ ! -e '" + go +
                     "' ]; do sleep 0.05; done\ntouch '" + started + "'");
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    std::thread restarting([&] {
        // Binds the flag on the thread that runs the script. It is unbound before the thread ends,
        // as the flag is a local variable of the test.
        nw_run_bind_stop(&stop);
        restart_dnsmasq();
        nw_run_bind_stop(nullptr);
        returned = true;
    });
    // Expectations instead of assertions from here on: an assertion would leave the test with the
    // thread still joinable, and its destructor would end the program.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(stopped); }, 30000));
    stop = true;
    // Time for a stop that ends programs to end this one.
    EXPECT_FALSE(waitUntil([&] { return returned.load(); }, 2000)) << "the restart was cut";
    // Has to be written even after a failed check above, because the script ends only when it sees
    // this file and the join below waits for it.
    root.writeFile("/tmp/go", "");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(started); }, 30000));
    restarting.join();
}

// Each output is a 16-byte buffer: a value longer than 15 characters must be cut, never
// copied past it (AddressSanitizer watches).
TEST_F(DnsTest, ReadNameServers) {
    struct Case {
        const char* label;
        bool fromDnsConf;
        std::string content;
        const char* primary;
        const char* secondary;
    };
    // 300 characters, far beyond the buffer: what must come back is 15 nines and the terminator.
    const std::string longValue(300, '9');
    // An output without a value keeps what it held, hence "old-second" where only one server is
    // listed. "2001:4860:4860::8888" is cut after 15 characters to "2001:4860:4860:". A dns.conf
    // line beginning "servers=" counts, whereas the resolv file needs exactly the word
    // "nameserver" with a value behind it.
    const Case cases[] = {
        {"dns.conf two servers", true, "no-resolv\nserver=10.0.0.53\nserver=10.0.0.54\n",
         "10.0.0.53", "10.0.0.54"},
        {"dns.conf one server", true, "no-resolv\nserver=10.0.0.53\n", "10.0.0.53", "old-second"},
        {"dns.conf none", true, "no-resolv\n", "old-first", "old-second"},
        {"dns.conf first two of three", true, "server=1.1.1.1\nserver=2.2.2.2\nserver=3.3.3.3\n",
         "1.1.1.1", "2.2.2.2"},
        {"dns.conf IPv6 cut", true, "server=2001:4860:4860::8888\n",
         "2001:4860:4860:", "old-second"},
        {"dns.conf long value cut", true, "server=" + longValue + "\nserver=" + longValue + "\n",
         "999999999999999", "999999999999999"},
        {"dns.conf long first word", true, longValue + "\nserver=10.0.0.53\n", "10.0.0.53",
         "old-second"},
        {"dns.conf other lines", true, "# server=9.9.9.9\nno-resolv\nservers=4.4.4.4\n", "4.4.4.4",
         "old-second"},
        {"resolv two", false, "nameserver 8.8.8.8\nnameserver\t8.8.4.4\n", "8.8.8.8", "8.8.4.4"},
        {"resolv one among others", false, "search lan\nnameserver 1.1.1.1\noptions x\n", "1.1.1.1",
         "old-second"},
        {"resolv IPv6 cut", false, "nameserver 2001:4860:4860::8844\n",
         "2001:4860:4860:", "old-second"},
        {"resolv long value cut", false, "nameserver " + longValue + "\n", "999999999999999",
         "old-second"},
        {"resolv other words", false, "nameservers 4.4.4.4\n#nameserver 5.5.5.5\nnameserver\n",
         "old-first", "old-second"},
        {"resolv server lines not read", false, "server=10.0.0.53\n", "old-first", "old-second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        root.writeFile(c.fromDnsConf ? kDnsmasqDnsConf : kResolvConfAuto, c.content);
        char primary[16] = "old-first";
        char secondary[16] = "old-second";
        // The result is 0 even when no server is found; it tells only that the file could be read.
        EXPECT_EQ(read_name_servers(c.fromDnsConf, primary, secondary), 0);
        EXPECT_STREQ(primary, c.primary);
        EXPECT_STREQ(secondary, c.secondary);
        // read_dns_conf has to agree with the general reader. It gets fresh buffers, so values
        // left by the first call cannot satisfy the checks.
        if (c.fromDnsConf) {
            char p2[16] = "old-first";
            char s2[16] = "old-second";
            EXPECT_EQ(read_dns_conf(p2, s2), 0);
            EXPECT_STREQ(p2, c.primary);
            EXPECT_STREQ(s2, c.secondary);
        }
    }
}

// A missing file gives -1 and leaves both outputs alone, so a caller keeps its earlier values;
// get_default_gateway, in contrast, empties its output.
TEST_F(DnsTest, MissingNameServerFiles) {
    char primary[16] = "old-first";
    char secondary[16] = "old-second";
    EXPECT_EQ(read_dns_conf(primary, secondary), -1);
    EXPECT_EQ(read_name_servers(true, primary, secondary), -1);
    EXPECT_EQ(read_name_servers(false, primary, secondary), -1);
    EXPECT_STREQ(primary, "old-first");
    EXPECT_STREQ(secondary, "old-second");
}

// ---- DHCP client ----

class DhcpTest : public SandboxTest {
protected:
    // run_dhcp_client calls killall before it starts the client. The leases folder gets a
    // subfolder, so removing it takes a recursive delete.
    void SetUp() override {
        placeStandIn(root, "/usr/bin/killall", "");
        // The leases folder must be gone before the client starts.
        fs::create_directories(root.real("/tmp/dhcp.leases/old"));
    }

    // The script first looks for the leases folder. If it still exists, an extra line lands in the
    // calls log and breaks the exact comparison in the test.
    void placeClient(const std::string& body) {
        placeStandIn(root, "/sbin/udhcpc",
                     "[ -e '" + root.real("/tmp/dhcp.leases") +
                         "' ] && echo 'leases still there' >> '" + root.real(kCalls) + "'\n" +
                         body);
    }

    // The exact command line expected, with the interface in both the pid file's name and the -i
    // option. With -n and -q, udhcpc ends by itself whether or not it gets a lease, and -f keeps
    // it in the foreground, so the caller can wait for it.
    std::string clientCall(const std::string& name) const {
        return "udhcpc -p " + root.real("/var/run/udhcpc-" + name + ".pid") + " -f -n -q -i " +
               name + " -C";
    }
};

// The result is 1 with reason 0 for a lease, and 0 with reason 11 without one. Both output streams
// of the client have to reach its log, which the cases writing to standard error check.
TEST_F(DhcpTest, LeaseDecidesResultAndReason) {
    struct Case {
        const char* label;
        const char* body;
        int result;
        int reason;
        const char* logged;  // text the client's log holds
    };
    const Case cases[] = {
        {"lease obtained", "echo 'udhcpc: started'\necho 'udhcpc: lease of 10.1.0.5 obtained'", 1,
         0, "lease of 10.1.0.5 obtained"},
        {"no lease", "echo 'udhcpc: started'\necho 'udhcpc: no lease, failing' >&2\nexit 1", 0, 11,
         "no lease, failing"},
        {"obtained on standard error", "echo 'lease obtained' >&2", 1, 0, "lease obtained"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(root.real(kCalls));
        // The run of the case before has removed the folder, so it is made again to be there for
        // the next removal.
        fs::create_directories(root.real("/tmp/dhcp.leases/old"));
        placeClient(c.body);
        // A value that no case expects, so a reason that was never written shows up.
        int reason = -1;
        EXPECT_EQ(run_dhcp_client("eth1", &reason), c.result);
        EXPECT_EQ(reason, c.reason);
        // Fixes the order as well: an old client is ended before the new one starts.
        EXPECT_EQ(calls(root), (Lines{"killall udhcpc", clientCall("eth1")}));
        EXPECT_NE(root.readFile("/tmp/udhcpc.log").find(c.logged), std::string::npos)
            << root.readFile("/tmp/udhcpc.log");
    }
}

// A client that cannot be started is reported just like one that got no lease.
TEST_F(DhcpTest, MissingClientGivesNoLease) {
    int reason = -1;
    EXPECT_EQ(run_dhcp_client("eth1", &reason), 0);
    EXPECT_EQ(reason, 11);
}

// The log's place is taken by a folder: the client is not started.
TEST_F(DhcpTest, LogThatCannotBeOpenedGivesReasonNine) {
    placeClient("echo 'lease obtained'");
    // A folder cannot be opened for writing, which makes opening the log fail. By then killall has
    // already run, so it is the only call recorded.
    fs::create_directories(root.real("/tmp/udhcpc.log"));
    int reason = -1;
    EXPECT_EQ(run_dhcp_client("eth1", &reason), 0);
    EXPECT_EQ(reason, 9);
    EXPECT_EQ(calls(root), Lines{"killall udhcpc"});
}

// The name goes into the pid file's path and the client's arguments, so it is checked before
// anything else. "../../x" would lead out of the folder, and "averyverylongname0" has 18
// characters where Linux allows 15.
TEST_F(DhcpTest, NameThatIsNoInterfaceNameRunsNothing) {
    placeClient("echo 'lease obtained'");
    for (const char* name : {"", "../../x", "eth 1", ".", "averyverylongname0"}) {
        SCOPED_TRACE(name);
        int reason = -1;
        EXPECT_EQ(run_dhcp_client(name, &reason), 0);
        EXPECT_EQ(reason, 11);
    }
    // The log does not even exist, so killall was not run either.
    EXPECT_FALSE(root.exists(kCalls));
}

// killall exits with an error when there is no such process, the usual state with no client
// running. The call must still be made just once.
TEST_F(DhcpTest, StopDhcpClientRunsKillall) {
    placeStandIn(root, "/usr/bin/killall", "echo 'udhcpc: no process killed'; exit 1");
    stop_dhcp_client();
    EXPECT_EQ(calls(root), Lines{"killall udhcpc"});
}

// ---- interfaces and routes in a network namespace of the test's own ----

// A program that never ends is killed at its bound and counts as failed: the helper
// returns, and the program is gone.
TEST_F(DhcpTest, ProgramsThatNeverEndAreKilledAtTheirBound) {
    ScopedEnv scale{"QV_TIME_SCALE", "1000"};
    struct Case {
        const char* label;
        const char* program;
        // For the DHCP client this is the text of a success: the helper must report failure
        // although the lease line was already printed.
        const char* output;            // what the program writes before it hangs
        // stop_dhcp_client returns nothing, so its case just gives true; there the test rests on
        // the helper's return and on the program being gone.
        std::function<bool()> failed;  // the helper reports the failure
    };
    const Case cases[] = {
        {"DhcpClientAfterObtained", "/sbin/udhcpc", "lease obtained",
         [] {
             int reason = -1;
             return run_dhcp_client("eth1", &reason) == 0 && reason == 11;
         }},
        {"Killall", "/usr/bin/killall", "",
         [] {
             stop_dhcp_client();
             return true;
         }},
        {"DnsmasqInitScript", "/etc/init.d/dnsmasq", "", [] { return restart_dnsmasq() == -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string pidFile = root.real("/tmp/hanging.pid");
        fs::remove(pidFile);
        // Puts back a killall that ends at once, as the DHCP case needs one and the killall case
        // leaves a hanging one behind. In the killall case the next call replaces it again.
        placeStandIn(root, "/usr/bin/killall", "");
        // The shell writes its own process id and then turns into sleep through exec, so the id in
        // the file is that of the hanging program.
        placeStandIn(
            root, c.program,
            std::string("echo '") + c.output + "'\necho $$ > '" + pidFile + "'\nexec sleep 600");
        std::atomic<bool> returned{false};
        // Not atomic, because it is read only after the join.
        bool failed = false;
        // The helper runs on its own thread so that the test can give up after 60 seconds instead
        // of hanging with it.
        std::thread caller([&] {
            failed = c.failed();
            returned = true;
        });
        const bool inTime = waitUntil([&] { return returned.load(); }, 60000, 10);
        const pid_t pid = root.exists("/tmp/hanging.pid")
                              ? std::atoi(root.readFile("/tmp/hanging.pid").c_str())
                              : 0;
        // The id is 0 when the program never wrote one, and kill with 0 would signal the test's
        // own process group.
        if (!inTime && pid > 1)
            ::kill(pid, SIGKILL);  // lets the helper return
        caller.join();
        EXPECT_TRUE(inTime);
        EXPECT_TRUE(failed);
        ASSERT_GT(pid, 1);
        // Signal 0 sends nothing and only asks whether the process exists. An ended process that
        // nobody has waited for still exists, so this also requires the helper to have collected
        // it.
        EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
    }
}

class InterfaceTest : public SandboxTest {
protected:
    // unshare moves the calling thread into a new, empty network namespace, and programs it starts
    // later inherit it. The interfaces and routes made here therefore never touch the machine's
    // own. It needs the privilege to create namespaces.
    void SetUp() override {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        root.linkProgram("/sbin/ip", "/usr/sbin/ip");
        // A veth pair: this machine's kernel has no dummy interfaces. The peer is up so
        // that d0 gets a carrier once raised.
        ASSERT_TRUE(ip({"link", "add", "d0", "type", "veth", "peer", "name", "d0p"}));
        ASSERT_TRUE(ip({"link", "set", "d0p", "up"}));
    }
};

// A down interface is no error for the readers: they give 0 and an empty text. Only an interface
// that is up without an address gives -1.
TEST_F(InterfaceTest, DownInterfaceHasNoAddress) {
    short flags = 0;
    ASSERT_EQ(if_get_flags("d0", &flags), 0);
    EXPECT_FALSE(flags & IFF_UP);
    char text[16] = "";
    EXPECT_EQ(if_get_address("d0", text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(if_get_netmask("d0", text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(if_get_peer_address("d0", text), 0);
    EXPECT_STREQ(text, "");
}

// The interface starts down, so this also shows that setting an address brings it up without a
// separate if_set_flags call.
TEST_F(InterfaceTest, SetAddressRaisesInterfaceAndSetsAddressAndMask) {
    ASSERT_EQ(if_set_address("d0", "10.1.0.1", "255.255.255.0"), 0);
    short flags = 0;
    ASSERT_EQ(if_get_flags("d0", &flags), 0);
    EXPECT_TRUE(flags & IFF_UP);
    char address[16] = "";
    char netmask[16] = "";
    EXPECT_EQ(if_get_address("d0", address), 0);
    EXPECT_STREQ(address, "10.1.0.1");
    EXPECT_EQ(if_get_netmask("d0", netmask), 0);
    EXPECT_STREQ(netmask, "255.255.255.0");
    // An up interface without an address is an error to read.
    EXPECT_EQ(if_get_address("d0p", address), -1);
}

TEST_F(InterfaceTest, FailuresGiveMinusOne) {
    struct Case {
        const char* label;
        const char* name;
        const char* address;
        const char* netmask;
    };
    // The addresses have to be complete and exact: "10.1.0" has only three parts, and the netmask
    // of the third case ends in a blank.
    const Case cases[] = {
        {"no such interface", "nope0", "10.1.0.1", "255.255.255.0"},
        {"address not an address", "d0", "10.1.0", "255.255.255.0"},
        {"netmask not an address", "d0", "10.1.0.1", "255.255.255.0 "},
        {"null address", "d0", nullptr, "255.255.255.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(if_set_address(c.name, c.address, c.netmask), -1);
    }
    short flags = 0;
    char text[16] = "";
    EXPECT_EQ(if_get_flags("nope0", &flags), -1);
    EXPECT_EQ(if_set_flags("nope0", IFF_UP), -1);
    EXPECT_EQ(if_get_address("nope0", text), -1);
    // A name longer than 15 characters is cut: the cut name is the interface asked for.
    ASSERT_TRUE(ip({"link", "add", "abcdefghijklmno", "type", "veth", "peer", "name", "x0p"}));
    // The name has 20 characters; cut to 15 it reads "abcdefghijklmno", the interface made above.
    EXPECT_EQ(if_set_flags("abcdefghijklmnopqrst", IFF_UP), 0);
    ASSERT_EQ(if_get_flags("abcdefghijklmno", &flags), 0);
    EXPECT_TRUE(flags & IFF_UP);
}

// Routes added here show in the namespace's own route table, which the gateway reader
// then reads through the sandbox.
TEST_F(InterfaceTest, RouteChangeAddsOnceAndDeletes) {
    ASSERT_EQ(if_set_address("d0", "10.1.0.1", "255.255.255.0"), 0);
    fs::create_directories(root.real("/proc/net"));
    // A link instead of a copy, so each read sees the table as it is at that moment, after the
    // additions and after the deletions.
    fs::create_symlink("/proc/self/net/route", root.real("/proc/net/route"));

    EXPECT_EQ(route_change(true, "d0", "0.0.0.0", "10.1.0.254", "0.0.0.0"), 0);
    // Adding a route that exists counts as success, so a caller may repeat the call.
    EXPECT_EQ(route_change(true, "d0", "0.0.0.0", "10.1.0.254", "0.0.0.0"), 0) << "exists";
    char gateway[16] = "";
    EXPECT_EQ(get_default_gateway("d0", "0.0.0.0", "0.0.0.0", gateway), 0);
    EXPECT_STREQ(gateway, "10.1.0.254");

    EXPECT_EQ(route_change(true, "d0", "10.9.0.0", "10.1.0.253", "255.255.0.0"), 0);
    EXPECT_EQ(route_change(true, "d0", "10.9.0.0", "10.1.0.253", "255.255.0.0"), 0);
    EXPECT_EQ(route_change(true, "d0", "10.8.0.7", "10.1.0.253", "255.255.255.255"), 0);
    // A gateway that no connected network reaches.
    EXPECT_EQ(route_change(true, "d0", "10.7.0.0", "172.16.0.1", "255.255.0.0"), -ENETUNREACH);
    EXPECT_EQ(route_change(true, "nope0", "10.7.0.0", "10.1.0.253", "255.255.0.0"), -ENODEV);
    EXPECT_EQ(route_change(true, "d0", "10.7.0", "10.1.0.253", "255.255.0.0"), -EINVAL);

    EXPECT_EQ(route_change(false, "d0", "0.0.0.0", "10.1.0.254", "0.0.0.0"), 0);
    // One deletion was enough although the route was added twice, so the second addition made no
    // duplicate. Deleting what is not there gives -1.
    EXPECT_EQ(route_change(false, "d0", "0.0.0.0", "10.1.0.254", "0.0.0.0"), -1) << "gone";
    EXPECT_EQ(get_default_gateway("d0", "0.0.0.0", "0.0.0.0", gateway), 0);
    EXPECT_STREQ(gateway, "");
    EXPECT_EQ(route_change(false, "d0", "10.9.0.0", "10.1.0.253", "255.255.0.0"), 0);
    EXPECT_EQ(route_change(false, "d0", "10.8.0.7", "10.1.0.253", "255.255.255.255"), 0);
}

}  // namespace
