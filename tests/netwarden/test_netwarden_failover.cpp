// The network manager in Auto mode over its own real devices: the Wi-Fi device on the
// stand-ins of the board's Wi-Fi tools (apcli0 a veth to a far end that serves DHCP) and the
// ELS cellular device on a modem played on pseudo-terminals, with pppd's stand-in running
// the real chat and bringing up ppp0 to the same far end. All in one station namespace.
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cellular_device.h"
#include "els_modem.h"
#include "netwarden.h"
#include "network_configuration.h"
#include "network_namespace.h"
#include "ppp_peers.h"
#include "pty_modem.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "sandbox.h"
#include "scoped_env.h"
#include "shm_netwarden_data.h"
#include "text_lines.h"
#include "wait_until.h"
#include "wan_far_end.h"
#include "wifi_peers.h"

namespace {

// One change of medium: a modem start, a lease, thirty association checks. These take
// over 40 s on two loaded cores: the ceiling is far above that.
constexpr int kSwitchMs = 90000;

const char kWifiUp[] = "WIFI Activate result: SUCCESS";
const char kLteUp[] = "LTE Modem Activate result: SUCCESS";

const WifiPeers::Network kHome{"home-net", "secret-key", "02:00:00:00:00:01", 60};

}  // namespace

class AutoFailoverTest : public SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(wan.ready());
        ASSERT_TRUE(wan.startDhcpServer());
        ppp = std::make_unique<PppFarEnd>(root, wan.stationNamespace(), wan.farNamespace());
        ASSERT_TRUE(ppp->ready());
        // The modem's tools are the real ones (after the Wi-Fi stand-ins, whose radiopwr
        // only says the modem is off).
        layElsBoard(root);
        root.writeFile("/mnt/config/qv/etc/unit.conf", "[unit]\ncellular_modem = 1\n");
        const auto answer = [this](const std::string& c) { return els.answer(c); };
        modem = std::make_unique<PtyModem>("/dev/ttyACM0", answer);
        second = std::make_unique<PtyModem>("/dev/ttyACM1", answer);
        ASSERT_TRUE(modem->isOpen() && second->isOpen());

        root.writeFile("/mnt/config/qv/etc/Netwarden.conf",
                       "[connection]\nconnectivity = \"1\"\n"
                       "[wifi]\nwifi_ssid = \"home-net\"\nwifi_password = \"secret-key\"\n"
                       "wifi_security = \"3\"\nwifi_mode = \"1\"\n"
                       "[cellular]\ncellular_apn = \"internet\"\n"
                       "cellular_phone_number = \"*99#\"\ncellular_timeout_receive = \"0\"\n"
                       "reconnect = \"1\"\n");
        peers.setVisible({kHome});

        nw = std::make_unique<CNetwarden>();
        CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
        ASSERT_NE(config->get_profile(), nullptr);
        ASSERT_EQ(config->get_profile()->connectivity, NW_CONNECTIVITY_AUTO);
        ASSERT_NE(dynamic_cast<CCellularDevice*>(nw->device(2)), nullptr);
        // The segment as another process reads it: an attachment of its own, read-only.
        view = ::shmat(qv_shm_mapping[QV_SHM_NETWARDEN].shmid, nullptr, SHM_RDONLY);
        ASSERT_NE(view, reinterpret_cast<void*>(-1));
        // The manager's start: the preferred medium, then the device loops, in the station.
        ThreadInNetwork inside(wan.stationNamespace());
        ASSERT_TRUE(inside.entered());
        nw->selectPreferredDevice();
        for (int type = 0; type < 3; ++type)
            ASSERT_EQ(nw->device(type)->startThread(), 0);
    }

    void TearDown() override {
        if (nw) {
            for (int type = 0; type < 3; ++type)
                nw->device(type)->stop();
            for (int type = 0; type < 3; ++type)
                EXPECT_TRUE(waitUntil([&] { return nw->device(type)->threadEnded(); }, kSwitchMs));
            // pppd outlives its device, as on the board.
            ThreadInNetwork inside(wan.stationNamespace());
            static_cast<CCellularDevice*>(nw->device(2))->pppdStop();
            nw.reset();
        }
        if (view != reinterpret_cast<void*>(-1))
            ::shmdt(view);
    }

    // A copy of the segment. The devices write it without a lock, as the manager's
    // segment is; the copy may be torn only in a field that is being written.
    shm_netwarden_data state() const {
        shm_netwarden_data copy;
        std::memcpy(&copy, view, sizeof copy);
        return copy;
    }
    // The medium carries the WAN and its device has logged the result of that many
    // successful activations (the line follows everything the manager writes for it).
    bool waitActive(int expected, const std::string& result, int successes) {
        return waitUntil(
            [&] {
                return state().nw_state.active_device == expected &&
                       occurrences(log(), result) >= successes;
            },
            kSwitchMs, 10);
    }
    std::string log() const {
        return root.exists("/mnt/config/qv/log/Netwarden.log")
                   ? root.readFile("/mnt/config/qv/log/Netwarden.log")
                   : "";
    }
    // Where line occurs in the log from position from on; npos when it does not.
    size_t logged(const std::string& line, size_t from = 0) const { return log().find(line, from); }

    ScopedEnv scale{"QV_TIME_SCALE", "20"};
    WanFarEnd wan{root, "apcli0"};
    WifiPeers peers{root};
    std::unique_ptr<PppFarEnd> ppp;
    ElsModem els;
    std::unique_ptr<PtyModem> modem;
    std::unique_ptr<PtyModem> second;
    std::unique_ptr<CNetwarden> nw;
    void* view = reinterpret_cast<void*>(-1);
};

// Wi-Fi carries the WAN first. When its network goes, its next attempt fails and LTE takes
// over. The network's return changes nothing while LTE holds the WAN: only a failed LTE
// attempt makes Wi-Fi preferred again, and Wi-Fi then joins once more.
TEST_F(AutoFailoverTest, WifiThenLteThenWifiAgain) {
    constexpr size_t npos = std::string::npos;
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI, kWifiUp, 1)) << log();
    EXPECT_EQ(nw->preferredDevice(), NW_ACTIVE_WIFI);
    EXPECT_EQ(peers.associated(), "home-net");
    EXPECT_EQ(qv_field_text(state().nw_state.active_ip_wan.ipaddr).rfind("10.77.0.", 0), 0u);
    EXPECT_EQ(modem->count("ATDT*99#"), 0);

    // The Wi-Fi network goes away.
    peers.setVisible({});
    peers.leave();
    ASSERT_TRUE(waitActive(NW_ACTIVE_LTE, kLteUp, 1)) << log();
    EXPECT_EQ(nw->preferredDevice(), NW_ACTIVE_LTE);
    EXPECT_EQ(qv_field_text(state().nw_state.active_ppp.ppp_local), PppFarEnd::kLocal);
    EXPECT_EQ(qv_field_text(state().master_wanip), PppFarEnd::kLocal);
    EXPECT_NE(wan.stationIp({"-4", "route", "show", "default"}).find("dev ppp0"), npos);
    std::string text = log();
    const size_t broken = text.find("WIFI connection broken.");
    const size_t failed = text.find("WIFI Activate result: FAILURE, reason=33", broken);
    const size_t lte = text.find("WAN (GSM/CDMA) Activated", failed);
    EXPECT_NE(broken, npos) << text;
    EXPECT_NE(failed, npos) << text;
    EXPECT_NE(lte, npos) << text;
    EXPECT_EQ(text.find("LTE Modem start Activating"),
              text.find("LTE Modem start Activating", failed))
        << "LTE tried before Wi-Fi failed\n"
        << text;

    // The network comes back while LTE holds the WAN: for thirty LTE turns (until it
    // refreshes the modem items on its second port) the radio stays an access point.
    const int refreshes = second->count("AT+CSQ");
    peers.setVisible({kHome});
    ASSERT_TRUE(waitUntil([&] { return second->count("AT+CSQ") > refreshes; }, kSwitchMs)) << log();
    EXPECT_EQ(state().nw_state.active_device, NW_ACTIVE_LTE);
    EXPECT_EQ(logged("WIFI start Activating", lte), npos) << log();
    EXPECT_NE(logged("WIFI AP Mode activated", failed), npos) << log();

    // The mobile network goes: the link breaks and the modem answers the next dial with
    // NO CARRIER. That failed attempt makes Wi-Fi preferred, and it joins.
    els.set("ATDT*99#", std::string("\r\nNO CARRIER\r\n"));
    ASSERT_TRUE(ppp->setFarEnd(false));
    ASSERT_TRUE(waitActive(NW_ACTIVE_WIFI, kWifiUp, 2)) << log();
    EXPECT_EQ(nw->preferredDevice(), NW_ACTIVE_WIFI);
    EXPECT_EQ(peers.associated(), "home-net");
    EXPECT_EQ(qv_field_text(state().nw_state.active_ip_wan.ipaddr).rfind("10.77.0.", 0), 0u);
    text = log();
    const size_t lteBroken = text.find("LTE Modem connection broken.", lte);
    const size_t lteFailed = text.find("LTE Modem Activate result: FAILURE, reason=19", lteBroken);
    EXPECT_NE(lteBroken, npos) << text;
    EXPECT_NE(lteFailed, npos) << text;
    EXPECT_NE(text.find("WAN (WIFI) Activated", lteFailed), npos) << text;
    EXPECT_EQ(occurrences(text, "WAN (WIFI) Activated"), 2) << text;
    EXPECT_EQ(occurrences(text, "WAN (GSM/CDMA) Activated"), 1) << text;
    EXPECT_NE(wan.stationIp({"-4", "route", "show", "default"}).find("dev apcli0"), npos);
}
