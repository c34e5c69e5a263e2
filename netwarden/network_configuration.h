// The only way into the network status segment and "Netwarden.conf": a process-wide
// instance over segment row 0.
#pragma once

#include <cstdint>

#include "ip_setting_id.h"
#include "shm_netwarden_data.h"

// The object holds no fields of its own, so what its methods read and write lives outside it.
// Callers obtain it through the static get_instance() and then use the getters for whole
// structures or the setters for single values.
class CNetworkConfiguration {
public:
    static CNetworkConfiguration* get_instance();
    static void release_instance();

    int is_ready() const;
    // Const here covers this object alone: the pointer, like those of the getters below, lets a
    // caller change the structure without going through a setter.
    nw_profile* get_profile() const;
    nw_devmode_settings_info* get_devmode_settings() const;
    nw_llmmode_settings_info* get_llmmode_settings() const;
    nw_wifiap_settings_info* get_wifiap_settings() const;
    nw_ip_info* get_active_ip_wan() const;
    nw_dns_info* get_active_dns_wan() const;
    nw_ppp_info* get_active_ppp() const;
    nw_wifi_info* get_active_wifi() const;
    nw_modem_info* get_active_modem() const;

    int get_active_device() const;
    int set_active_device(int value);
    const char* get_master_wanip() const;
    int get_master_wanport() const;
    int set_master_wanip(const char* text);
    int set_master_llmip(const char* text);
    int set_master_wanport(int value);
    int reset_master_wanip();
    int set_master_wanip_from(int deviceType);

    int load_settings();
    int save_settings();
    int apply_new_profile();
    int set_ipsettings(int id, const char* text);

private:
    // Private, so outside code cannot default-construct a second object.
    CNetworkConfiguration() = default;
};
