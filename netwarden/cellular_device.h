// The cellular WAN on the ELS modem family (the board's strap reads 0): the ELS61-US over
// pppd on /dev/ttyACM0, the ELS31-V over usb0 with a DHCP lease. Everything below runs on
// the device thread alone; the public pieces of the loop are there for tests, which call
// them on their own thread while no loop runs.
#pragma once

#include <cstdint>
#include <string>

#include "cellular_common.h"
#include "network_device.h"
#include "shm_netwarden_data.h"

class CCellularDevice : public CNetworkDevice {
public:
    enum Model { ModelUnknown = 0, ModelEls31V = 1, ModelEls61US = 2 };

    explicit CCellularDevice(CNetworkController* controller) : CNetworkDevice(controller) {}
    int init() override;
    // The device loop; returns only after stop().
    int run() override;

    // One turn after the pause and profile-update checks, without the turn's sleep.
    void step();
    // The activation attempt of a turn with nothing active and LTE preferred.
    void activationStep();
    // SIM, registration, data link and configured name servers. 1 on success; else 0 with
    // reason set and cycle raised for SIM and registration failures.
    int activate(int& reason, bool& cycle);
    // Clears and refills the modem items of the segment from the AT port.
    void getGenericCapabilities();
    // 1 once the modem reports home or roaming registration. dialup: the attempt's copy of
    // the settings; every command is built from it, never from the live profile.
    int registerNetwork(const nw_dialup_info& dialup);
    // ELS61-US: pppd files, pppd, and its log watched for the outcome. 1 on success.
    int connectPpp(int& reason);
    // ELS31-V: context 3, the usb0 lease, its name servers and port forwarding, from the
    // attempt's copy of the settings. 1 on success; reason 22 for an APN the modem cannot
    // take.
    int connectUsb(const nw_dialup_info& dialup, int& reason);
    // The peer file, the chat scripts (with a phone number) and the secrets lines. 1 when
    // written; 0 when a value cannot be carried by its file (logged, nothing written) or
    // a file cannot be written.
    int writePppFiles();
    // Ends a running pppd: SIGTERM up to three times, then SIGKILL once; its lock file
    // is removed. A look at the process list that fails leaves pppd taken as running.
    void pppdStop();
    // pppd's pid from the board's ps, -1 when none runs or ps did not list to its end.
    int pppdPid() const;
    // Fills active_ppp and the active items from the link; false when no interface name.
    bool fillLteState();
    // The data link and, when linked, the received-bytes watchdog.
    bool linkCheck();
    bool rxBytesFine();
    void stopData();

    int model() const { return model_; }
    bool enabled() const { return enabled_; }
    bool lte4g() const { return lte4g_; }
    // Tests set the model as a capability read would.
    void setModel(int model) { model_ = model; }

private:
    int powerOn();
    int powerOff();
    void powerCycle();
    void powerCheck(bool wantOn);
    void runModemprobe();
    int dataConnect(const nw_dialup_info& dialup, int& reason);
    int resetApn(int fd, const std::string& apn);
    // Name servers of a context, quotes removed; true when a primary was read.
    bool readContextDns(int fd, int cid, std::string& primary, std::string& secondary, bool trace);
    void portForwarding(int fd, bool on, const std::string& range, const std::string& address);
    // Sends command + "\r\n" up to tries times while the answer holds "ERROR"; the trace
    // line names the item (or the command when name is null). The last answer.
    std::string query(int fd, const char* command, const char* name, int tries = 3, int polls = 100,
                      bool quiet = false);
    // Up to seconds 1 s steps, ending early on a profile update or a stop.
    void waitSeconds(int seconds);

    bool enabled_ = true;
    int model_ = ModelUnknown;
    bool lte4g_ = true;
    bool activationFailed_ = false;
    int reconnectCount_ = 0;
    bool cycle_ = false;
    int signalTurns_ = 0;
    CRxWatchdog rxWatchdog_;
};
