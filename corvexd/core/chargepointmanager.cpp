/*
 * Starts and stops the daemon's parts and polls the network state kept in shared memory. Each poll
 * copies the mirror, refills the copy, compares link, AP mode and master state with the last
 * values, stores the copy and then emits the changes. initialize() runs the first poll itself,
 * after the service is connected, so the service gets the starting state without waiting for the
 * timer. The pool has to exist before the settings object, which starts its receive loop from its
 * constructor.
 */
#include "chargepointmanager.h"

#include <netinet/in.h>
#include <resolv.h>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "chargepointcontrol.h"
#include "chargepointloadmanager.h"
#include "chargepointservice.h"
#include "chargepointsettings.h"
#include "networkstatus.h"
#include "websocketconnected.h"

threadpool* pool = nullptr;

namespace {

// N comes from the array itself, so clearing and reading use the same width. Clearing first keeps
// old text from surviving a read that writes little or nothing.
template <size_t N>
void refill(char (&field)[N], NetworkRequestInfo item) {
    std::memset(field, 0, N);
    shm_nw_get_info(item, field, N);
}

int numberItem(NetworkRequestInfo item) {
    char text[64] = {0};
    shm_nw_get_info(item, text, sizeof text);
    return std::atoi(text);
}

}  // namespace

// The resolver reads RES_OPTIONS when it initialises, so it is set before anything else here runs.
// A dead name server then costs one try of 3 seconds.
ChargePointManager::ChargePointManager(QObject* parent) : QObject(parent) {
    ::setenv("RES_OPTIONS", "timeout:3 attempts:1", 1);
    initialize();
}

void ChargePointManager::initialize() {
    qRegisterMetaType<NetworkConnectionStatus>("NetworkConnectionStatus");
    g_websocketConnected = false;
    // An all-zero mirror is the baseline for the first poll: a link that is up (1) differs from 0
    // and is announced, while a link that is down outside AP mode causes no signal.
    NetworkLinkData zero;
    std::memset(&zero, 0, sizeof zero);
    setNetworkLinkData(zero);
    shm_nw_attach();
    pool = threadpool_init(3);

    service_ = new ChargePointService(PROTOCOL_OCPP16J, 1, this);
    connect(this, &ChargePointManager::networkStateChanged, service_,
            &ChargePointService::networkStateChanged);
    settings_ = new ChargePointSettings(this);
    control_ = new ChargePointControl(this);
    connect(control_, &ChargePointControl::threadStarted, service_,
            &ChargePointService::setChargePointControlReady, Qt::QueuedConnection);
    updateNetworkState();
    loadManager_ = new ChargePointLoadManager(this);
    networkTimer_ = new QTimer(this);
    connect(networkTimer_, &QTimer::timeout, this, &ChargePointManager::updateNetworkState);
    startNetworkStateTimer(true);
}

// The settings loop calls into service_ and loadManager_ through this object, so it is stopped
// before either is deleted.
ChargePointManager::~ChargePointManager() {
    delete control_;
    control_ = nullptr;
    delete settings_;  // stops the "/bos-msq" loop, freeing its worker
    settings_ = nullptr;
    delete loadManager_;
    loadManager_ = nullptr;
    delete service_;
    service_ = nullptr;
    if (pool) {
        threadpool_free(pool, 1);  // every receive loop has been stopped by its owner
        pool = nullptr;
    }
    shm_nw_detach();
}

void ChargePointManager::startNetworkStateTimer(bool on) {
    // Starting an active timer again would restart its current second, so a repeated call changes
    // nothing.
    if (on && !networkTimer_->isActive()) {
        networkTimer_->start(1000);
    } else if (!on && networkTimer_->isActive()) {
        networkTimer_->stop();
    }
}

void ChargePointManager::reportLLMStatusToWebUI() {
    if (loadManager_)
        loadManager_->reportLLMStatusToWebUI();
}

void ChargePointManager::updateNetworkState() {
    NetworkLinkData d = networkLinkData();
    const int apMode = shm_nw_wifi_is_AP_mode();
    const int linkup = shm_nw_is_linkup();
    const int masterup = shm_nw_is_masterup();

    refill(d.item1, NW_INFO_NONE_1);
    d.reconnect_interval = shm_nw_cellular_reconnect_interval();
    d.active_device = shm_nw_active_device();
    d.device_mode = shm_nw_device_mode();
    d.connectivity = shm_nw_connectivity();
    refill(d.master_sn, NW_INFO_MASTER_SN);
    refill(d.apn, NW_INFO_APN);
    refill(d.apntype, NW_INFO_APNTYPE);
    refill(d.dial_username, NW_INFO_DIAL_USERNAME);
    refill(d.dial_password, NW_INFO_DIAL_PASSWORD);
    refill(d.phone_number, NW_INFO_PHONE_NUMBER);
    refill(d.pin_code, NW_INFO_PIN_CODE);
    d.wifi_security = numberItem(NW_INFO_WIFI_SECURITY);
    d.wifi_mode = numberItem(NW_INFO_WIFI_MODE);
    refill(d.wifi_ssid, NW_INFO_WIFI_SSID);
    refill(d.wifi_bssid, NW_INFO_WIFI_BSSID);
    refill(d.wifi_password, NW_INFO_WIFI_PASSWORD);
    refill(d.macaddr, NW_INFO_WIFI_MACADDR);
    d.hide_ssid = shm_nw_is_hide_AP_ssid();
    d.llm_enable = shm_nw_is_llm_enable() == 1 ? 1 : 0;
    d.use_external_gw = shm_nw_use_external_gw() != 0 ? 1 : 0;
    d.led_brightness = shm_nw_led_brightness();
    for (unsigned phase = 0; phase < 3; ++phase)
        d.maxamp[phase] = shm_nw_llm_maxamp(phase);
    d.policy = shm_nw_llm_policy();
    d.fallback = shm_nw_llm_fallback();
    // The group identity is not cleared: it keeps its last value while not ready.
    shm_nw_get_info(NW_INFO_GROUP_IDENTITY, d.groupidentity, sizeof d.groupidentity);
    d.chargernumber = shm_nw_llm_chargers();
    refill(d.item25, NW_INFO_NONE_25);
    refill(d.item26, NW_INFO_NONE_26);
    refill(d.wanip, NW_INFO_WAN_IP);
    refill(d.master_llmip, NW_INFO_MASTER_LLMIP);

    bool linkChanged = false;
    // These details are read again just when the link or AP mode flips; between flips the copy
    // carries the earlier values forward, signal strengths included.
    if (linkup != d.linkup || apMode != d.is_ap_mode) {
        // Name servers may have changed with the new link, and res_init makes the resolver read
        // its configuration again.
        if (linkup == 1)
            res_init();
        d.linkup = linkup;
        d.is_ap_mode = apMode;
        refill(d.iccid, NW_INFO_ICCID);
        refill(d.imsi, NW_INFO_IMSI);
        refill(d.imei, NW_INFO_IMEI);
        refill(d.meid, NW_INFO_MEID);
        refill(d.mnc, NW_INFO_MNC);
        refill(d.cellid, NW_INFO_CELLID);
        refill(d.modem_signal, NW_INFO_MODEM_SIGNAL);
        refill(d.datamode, NW_INFO_DATAMODE);
        refill(d.master_wanip, NW_INFO_MASTER_WANIP);
        d.master_wanport = shm_nw_master_wanport();
        refill(d.wifi_signal, NW_INFO_WIFI_SIGNAL);
        linkChanged = true;
    }
    bool masterChanged = false;
    if (masterup != d.masterup) {
        d.masterup = masterup;
        masterChanged = true;
    }
    // Readers see the whole refresh at once.
    setNetworkLinkData(d);
    // Emitted after the mirror is stored, so a directly connected slot reads the new values. An AP
    // mode flip alone also lands here, repeating an unchanged link status.
    if (linkChanged)
        emit networkStateChanged(static_cast<NetworkConnectionStatus>(linkup));
    if (masterChanged)
        emit masterStateChanged(static_cast<NetworkConnectionStatus>(masterup));
}
