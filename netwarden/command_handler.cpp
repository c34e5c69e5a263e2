// Commands of "/netwarden-msq", run one after another on the queue's single worker.
#include "command_handler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app_server_message.h"
#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden.h"
#include "netwarden_command.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "qv_string.h"
#include "web_ui_response.h"
#include "wifi_device.h"

namespace {

std::atomic<CNetwarden*> g_manager{nullptr};

// The security names a WIFI_PROFILE_UPDATE indexes, as IP_WIFI_SECURITY takes them.
const char* const kProfileSecurity[] = {"NONE", "WEP", "WPAPSK", "WPA2PSK", "AUTO"};
constexpr int kProfileSecurityCount = sizeof(kProfileSecurity) / sizeof(kProfileSecurity[0]);

// Settings whose value never goes into the log.
bool isSecret(int id) {
    return id == IP_CELLULAR_PASSWORD || id == IP_CELLULAR_PIN_CODE || id == IP_WIFI_PASSWORD;
}

void setIpSetting(int id, const std::string& text) {
    CNetworkConfiguration::get_instance()->set_ipsettings(id, text.c_str());
}

void sendCommandStatus(uint8_t status) {
    WebUIResponse response;
    std::memset(&response, 0, sizeof(response));
    response.code = WEB_UI_COMMAND_STATUS;
    response.body.status = status;
    ipc_send_message(CGI_MSQ_NAME, &response, sizeof(response));
}

// A survey on the Wi-Fi device: the names it reported, in list order; none when a survey
// is already pending.
std::vector<std::string> surveyNames(CNetwarden* manager) {
    auto* wifi = dynamic_cast<CWIFIDevice*>(manager->device(1));
    if (!wifi)
        return {};
    std::vector<std::string> names;
    wifi->requestSiteSurvey(&names);
    return names;
}

void applyNewProfile(CNetwarden* manager) {
    const int applied = manager->applyProfile(true, 0, nullptr);
    sendCommandStatus(applied ? SET_CONFIG_DONE : SET_CONFIG_FAILED);
}

void setIpSettingCommand(const netwarden_command& command) {
    const int id = command.ip_setting.id;
    const std::string text = qv_field_text(command.ip_setting.value);
    nw_log(NWLOG_MANAGER, NWLOG_INFO, "Received changeing ip_setting: %d, %s", id,
           isSecret(id) ? "***" : text.c_str());
    setIpSetting(id, text);
}

void siteSurvey(CNetwarden* manager) {
    const std::vector<std::string> names = surveyNames(manager);
    AppServerMessage message;
    std::memset(&message, 0, sizeof(message));
    message.type = WIFI_SITE_SURVEY;
    // The record holds the first APP_SERVER_SSID_COUNT names.
    const size_t count = std::min(names.size(), static_cast<size_t>(APP_SERVER_SSID_COUNT));
    message.siteSurvey.count = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i)
        qv_copy_field_utf8(message.siteSurvey.ssid[i], names[i].c_str());
    ipc_send_message(APP_SERVER_MSQ_NAME, &message, sizeof(message));
}

void wifiProfileUpdate(CNetwarden* manager, const netwarden_app_server_request& request) {
    if (manager->waitForProfileUpdate()) {
        setIpSetting(IP_WIFI_SSID, qv_field_text(request.ssid));
        if (request.has_password)
            setIpSetting(IP_WIFI_PASSWORD, qv_field_text(request.password));
        if (request.has_security) {
            if (request.security >= 0 && request.security < kProfileSecurityCount)
                setIpSetting(IP_WIFI_SECURITY, kProfileSecurity[request.security]);
            else
                nw_log(NWLOG_MANAGER, NWLOG_WARN, "Unknown Wi-Fi security %d: security unchanged",
                       request.security);
        }
    }
    // The manager reports the Wi-Fi state at its next change, whether or not this applied.
    manager->armAppServerNotify();
    manager->endProfileUpdate();
}

void wifiScanList(CNetwarden* manager) {
    const std::vector<std::string> names = surveyNames(manager);
    WebUIResponse response;
    std::memset(&response, 0, sizeof(response));
    response.code = WEB_UI_WIFI_SCAN_LIST;
    // Whole names only: the list ends before the first one that would not fit with its
    // separator and the terminator.
    std::string joined;
    for (const std::string& name : names) {
        const size_t length = joined.size() + (joined.empty() ? 0 : 1) + name.size();
        if (length >= sizeof(response.body.scanList))
            break;
        if (!joined.empty())
            joined += ',';
        joined += name;
    }
    qv_strlcpy(response.body.scanList, joined.c_str(), sizeof(response.body.scanList));
    ipc_send_message(CGI_MSQ_NAME, &response, sizeof(response));
}

}  // namespace

void netwarden_set_command_manager(CNetwarden* manager) {
    g_manager.store(manager);
}

void netwarden_command_handler(void* buffer) {
    if (!buffer)
        return;
    netwarden_command command;
    std::memcpy(&command, buffer, sizeof(command));
    const uint8_t type = static_cast<uint8_t>(command.command & 0xff);

    CNetwarden* manager = g_manager.load();
    if (!manager) {
        // Before the manager runs, only a profile request gets an answer: not applied.
        if (type == APPLY_NEW_PROFILE)
            sendCommandStatus(SET_CONFIG_FAILED);
        return;
    }

    switch (type) {
        case APPLY_NEW_PROFILE:
            applyNewProfile(manager);
            break;
        case SET_IP_SETTING:
            setIpSettingCommand(command);
            break;
        case NOTIFY:
            break;
        case PAUSE_DEVICES:
            manager->pause();
            break;
        case APP_SERVER_REQUEST:
            if (command.app_server.subcommand == WIFI_SITE_SURVEY)
                siteSurvey(manager);
            else if (command.app_server.subcommand == WIFI_PROFILE_UPDATE)
                wifiProfileUpdate(manager, command.app_server);
            break;
        case GET_WIFI_SCAN_LIST:
            wifiScanList(manager);
            break;
        default:
            break;
    }
}
