// The network manager: builds the devices, runs the role script, keeps the preferred
// medium and the segment's active medium. Its operations are called from the device
// threads and the command worker; every shared flag is atomic.
#include "netwarden.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app_server_message.h"
#include "cellular_device.h"
#include "cellular_eg91_device.h"
#include "command_handler.h"
#include "discovery.h"
#include "ethernet_device.h"
#include "netwarden_command.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_time_scale.h"
#include "threadpool.h"
#include "wifi_device.h"

namespace {

std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag is set in a signal handler");
// The pipe that wakes the quit poll: its write end is written by the signal handler.
std::atomic<int> g_quitWake{-1};
int g_quitWait = -1;
static_assert(std::atomic<int>::is_always_lock_free, "the wake end is read in a signal handler");

constexpr int kProfileWaitPauses = 80;
constexpr int kProfileWaitPauseMs = 500;
// Each device waits once its turn in hand is over; a sandbox's scaled wait keeps room for a
// loaded machine.
constexpr int kProfileWaitFloorMs = 15000;
// How long a shut-down waits for the command worker before it logs and waits again.
constexpr int kStopWaitMs = 2000;
// How long the quit waits for the device threads and the command worker to end.
constexpr int kExitBoundMs = 800;
constexpr int kRoleScriptTimeoutMs = 120000;
constexpr int kIptablesTimeoutMs = 10000;

const char* deviceName(int type) {
    switch (type) {
        case 0:
            return "WAN";
        case 1:
            return "WIFI";
        case 2:
            return "LTE";
        default:
            return "unknown";
    }
}

bool validType(int type) {
    return type >= 0 && type <= 2;
}

void sleepMs(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A fixed-width segment text as a string, read with its bound.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The board strap that selects the cellular module: non-zero for the EG91.
int readGpio2() {
    const int fd = ::open(qv_path("/sys/class/gpio/gpio2/value").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        nw_log(NWLOG_INIT, NWLOG_INFO, "Unable to open /sys/class/gpio/gpio2/value");
        return 0;
    }
    char text[4] = {};
    const ssize_t n = ::read(fd, text, 3);
    ::close(fd);
    if (n < 0) {
        std::fprintf(stderr, "Failed to read gpio2 value!\n");
        return 0;
    }
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// The NAT rule for a gateway on the cellular WAN, added once: a reconnect must not stack
// another copy of it.
void ensureDelegateRule() {
    RunOptions options;
    options.timeout_ms = kIptablesTimeoutMs;
    const std::vector<std::string> rule = {"delegate_postrouting", "-j", "zone_wan_postrouting"};
    std::vector<std::string> check = {"/usr/sbin/iptables", "-t", "nat", "-C"};
    check.insert(check.end(), rule.begin(), rule.end());
    if (nw_run(check, options).ok())
        return;
    std::vector<std::string> append = {"/usr/sbin/iptables", "-t", "nat", "-A"};
    append.insert(append.end(), rule.begin(), rule.end());
    nw_run(append, options);
}

}  // namespace

void netwarden_request_quit() {
    g_quit = true;
    const int wake = g_quitWake;
    if (wake >= 0) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
    }
}
bool netwarden_quit_requested() {
    return g_quit;
}

CNetwarden::CNetwarden() {
    pool_ = threadpool_init(1);
    ipc_init(&queue_);
    if (pool_ &&
        ipc_create_rcv_queue(&queue_, NETWARDEN_MSQ_NAME, queueBuffer_, sizeof queueBuffer_,
                             NETWARDEN_MSQ_DEPTH, netwarden_command_handler) == 0) {
        queueCreated_ = ipc_start_rcv_thread(pool_, &queue_) == 0;
        if (!queueCreated_)
            ipc_close_rcv_queue(&queue_);
    }
    if (!queueCreated_)
        std::fprintf(stderr, "ipc_create_rcv_queue failed !\n");

    CNetworkConfiguration::get_instance();

    devices_[0] = std::make_unique<CEthernetDevice>(this);
    devices_[1] = std::make_unique<CWIFIDevice>(this);
    const int gpio2 = readGpio2();
    if (gpio2 != 0)
        devices_[2] = std::make_unique<CCellularEG91Device>(this);
    else
        devices_[2] = std::make_unique<CCellularDevice>(this);

    nw_log(NWLOG_INIT, NWLOG_INFO, "Network Manager Started (gpio2=%d)", gpio2 != 0 ? 1 : 0);
}

CNetwarden::~CNetwarden() {
    stopping_ = true;
    netwarden_set_command_manager(nullptr);
    stopDevices();
    // The discovery threads read the segment: they end before it is released.
    discovery_stop_sender();
    discovery_stop_listener();

    // A command may still run on the worker with this manager in hand: it ends (its waits
    // see stopping_ and the devices' stop, its programs end at quit or their time-out)
    // before anything it uses goes.
    if (queueCreated_) {
        while (ipc_stop_rcv_thread(&queue_, kStopWaitMs) != 0)
            nw_log(NWLOG_MANAGER, NWLOG_WARN, "the command worker is still running at exit");
        ipc_close_rcv_queue(&queue_);
    }
    if (pool_)
        threadpool_free(pool_, 1);
    devices_[0].reset();
    devices_[1].reset();
    devices_[2].reset();
    CNetworkConfiguration::release_instance();
}

int CNetwarden::setDeviceReady(int type) {
    if (validType(type))
        ready_[type] = true;
    return 1;
}

int CNetwarden::isDeviceReady(int type) {
    return validType(type) && ready_[type] ? 1 : 0;
}

int CNetwarden::onDeviceActivated(int type) {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const nw_devmode_settings_info* devmode = config->get_devmode_settings();
    const int deviceMode = devmode ? devmode->device_mode : 0;
    const int externalGw = devmode ? devmode->use_external_gw : 0;
    switch (type) {
        case 1:
            config->set_active_device(2);
            nw_log(NWLOG_WIFI, NWLOG_INFO, "WAN (WIFI) Activated");
            sendWifiState(0);
            config->set_master_wanip_from(1);
            if (deviceMode == 2 && externalGw != 0)
                discovery_start_sender();
            else if (deviceMode == 3 && externalGw != 0)
                discovery_start_listener();
            break;
        case 2:
            config->set_active_device(3);
            nw_log(NWLOG_LTE, NWLOG_INFO, "WAN (GSM/CDMA) Activated");
            if (deviceMode == 2)
                ensureDelegateRule();
            config->set_master_wanip_from(2);
            break;
        case 0:
            config->set_active_device(1);
            nw_log(NWLOG_ETHER, NWLOG_INFO, "WAN (Ethernet) Activated");
            config->set_master_wanip_from(0);
            break;
        default:
            std::fprintf(stderr, "Unknown device connected !?\n");
            break;
    }
    return 0;
}

int CNetwarden::onDeviceDisconnected(int type) {
    if (!validType(type)) {
        std::fprintf(stderr, "Unknown device disconnected !?\n");
        return 0;
    }
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    if (config->get_active_device() != 0) {
        config->set_active_device(0);
        config->reset_master_wanip();
        nw_log(NWLOG_DEVICE, NWLOG_INFO, "%s disconnected", deviceName(type));
    }
    if (type == 1)
        sendWifiState(1);
    return 0;
}

int CNetwarden::onActivateFailed(int type) {
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    if (!profile || profile->connectivity != 1)
        return 0;
    switch (type) {
        case 0:
            preferred_ = 2;
            break;
        case 1:
            preferred_ = 3;
            break;
        case 2:
            preferred_ = 2;
            break;
        default:
            break;
    }
    return 0;
}

int CNetwarden::onDeviceInfoUpdated(int) {
    return 0;
}

int CNetwarden::startWaitingUpdateProfile(int type) {
    if (!validType(type))
        return 0;
    if (!waiting_[type].exchange(true))
        nw_log(NWLOG_DEVICE, NWLOG_INFO, "%s start waiting update profile", deviceName(type));
    return 0;
}

int CNetwarden::onActivateStart(int, void*) {
    return 0;
}

bool CNetwarden::run() {
    netwarden_set_command_manager(this);
    runRoleScript();
    selectPreferredDevice();
    for (auto& device : devices_)
        device->startThread();

    // The pipe lives as long as the process: a handler may write to it at any time.
    if (g_quitWake < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            g_quitWait = ends[0];
            g_quitWake = ends[1];
        }
    }
    // The quit signals are taken here only: the daemon's threads keep them blocked (main()),
    // and the wait lets them in while it lasts.
    sigset_t open;
    pthread_sigmask(SIG_SETMASK, nullptr, &open);
    sigdelset(&open, SIGTERM);
    sigdelset(&open, SIGINT);
    while (!g_quit) {
        const int64_t ms = qv_scaled_ms(1000);
        const timespec tick{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        pollfd wait{g_quitWait, POLLIN, 0};
        if (::ppoll(&wait, g_quitWait < 0 ? 0 : 1, &tick, &open) > 0) {
            char drop[16];
            while (::read(g_quitWait, drop, sizeof drop) > 0) {
            }
        }
    }
    nw_log(NWLOG_SIGNAL, NWLOG_INFO, "got signal to quit");

    stopping_ = true;
    // The device threads and then the command worker (stopCommandWorker()) share one bound.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitBoundMs);
    return stopDevices(deadline_);
}

bool CNetwarden::stopCommandWorker() {
    discovery_stop_sender();
    discovery_stop_listener();
    if (!queueCreated_)
        return true;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline_ - std::chrono::steady_clock::now())
                             .count();
    if (ipc_stop_rcv_thread(&queue_, static_cast<int>(std::max<int64_t>(left, 0))) != 0) {
        nw_log(NWLOG_MANAGER, NWLOG_WARN, "the command worker is still running at exit");
        return false;
    }
    return true;
}

void CNetwarden::runRoleScript() {
    discovery_stop_sender();
    discovery_stop_listener();
    const nw_devmode_settings_info* devmode =
        CNetworkConfiguration::get_instance()->get_devmode_settings();
    RunOptions options;
    options.timeout_ms = kRoleScriptTimeoutMs;
    if (devmode && devmode->device_mode == 2 && devmode->use_external_gw == 0)
        nw_run({"/usr/sbin/BeMaster.sh", fieldText(devmode->master_lanip)}, options);
    else
        nw_run({"/usr/sbin/BeNotMaster.sh"}, options);
    sleepMs(qv_scaled_ms(200));
}

// Every loop sees its stop flag within a pause, and a program it runs is ended: the
// joins return once the turn in hand is over.
bool CNetwarden::stopDevices(std::chrono::steady_clock::time_point deadline) {
    for (auto& device : devices_)
        if (device)
            device->stop();
    bool ended = true;
    for (auto& device : devices_)
        if (device && !device->joinUntil(deadline)) {
            nw_log(NWLOG_MANAGER, NWLOG_WARN, "a device thread is still running at exit");
            ended = false;
        }
    return ended;
}

bool CNetwarden::devicesEnded() const {
    for (const auto& device : devices_)
        if (device && !device->threadEnded())
            return false;
    return true;
}

void CNetwarden::selectPreferredDevice() {
    const nw_profile* profile = CNetworkConfiguration::get_instance()->get_profile();
    // Without a segment there are no settings: no medium is preferred.
    const int connectivity = profile ? profile->connectivity : 0;
    switch (connectivity) {
        case 0:
            preferred_ = 0;
            break;
        case 2:
            preferred_ = 1;
            break;
        case 3:
            preferred_ = 2;
            break;
        case 4:
            preferred_ = 3;
            break;
        default:
            preferred_ = 2;
            break;
    }
}

int CNetwarden::waitForProfileUpdate() {
    for (auto& waiting : waiting_)
        waiting = false;
    updatingProfile_ = true;
    // Rounded up: a scaled wait never ends before its floor.
    const int pauseMs =
        (nw_bound_ms(kProfileWaitPauses * kProfileWaitPauseMs, kProfileWaitFloorMs) +
         kProfileWaitPauses - 1) /
        kProfileWaitPauses;
    for (int pause = 0; pause < kProfileWaitPauses && !stopping_; ++pause) {
        const int wan = waiting_[0], wifi = waiting_[1], cellular = waiting_[2];
        nw_log(NWLOG_DEVICE, NWLOG_INFO, "%s wan=%d wifi=%d cellular=%d",
               "isAllDevicesWaitingUpdateProfile", wan, wifi, cellular);
        if (wan && wifi && cellular)
            return 1;
        sleepMs(pauseMs);
    }
    return 0;
}

int CNetwarden::applyProfile(bool isNewProfile, int id, const char* text) {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    int result = 1;
    if (isNewProfile) {
        result = waitForProfileUpdate();
        if (result) {
            config->apply_new_profile();
            selectPreferredDevice();
        }
    } else {
        config->set_ipsettings(id, text);
    }
    updatingProfile_ = false;
    return result;
}

CNetworkDevice* CNetwarden::device(int type) const {
    return validType(type) ? devices_[type].get() : nullptr;
}

// Sent once per armed Wi-Fi profile update: the count is claimed before the send, so
// it is used up whether or not the send works.
void CNetwarden::sendWifiState(int down) {
    int pending = appServerNotifyPending_;
    while (pending > 0 && !appServerNotifyPending_.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending <= 0)
        return;
    AppServerMessage message;
    std::memset(&message, 0, sizeof message);
    message.type = WIFI_CONNECT_RESULT;
    message.connectResult.result = down;
    ipc_send_message(APP_SERVER_MSQ_NAME, &message, sizeof message);
}
