// The Ethernet WAN device: prepares the interface, activates the WAN when Ethernet is the
// preferred medium, and watches port 0's link while Ethernet carries it.
#include "ethernet_device.h"

#include <net/if.h>

#include <cstring>
#include <sstream>
#include <string>

#include "net_helpers.h"
#include "network_configuration.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_process.h"
#include "qv_string.h"

namespace {

// Longest wait for the switch tool; a hung tool counts as no link.
constexpr int kSwitchToolTimeoutMs = 2000;

// The interface name from the profile, "eth0" without a segment.
std::string interfaceName(const nw_profile* profile) {
    if (!profile)
        return "eth0";
    return qv_field_text(profile->device[NW_DEVICE_WAN].iface);
}

// An IPv4 address other than 0.0.0.0.
bool isAssigned(const char* address) {
    // The empty text counts as unassigned, so a buffer that still holds its initial "" is treated
    // like 0.0.0.0.
    return address[0] != '\0' && std::strcmp(address, "0.0.0.0") != 0;
}

// The link state in a line of "swconfig ... get link": the second field's value after its
// first ':' (up to the next ':'), "up" meaning link.
bool lineReportsLink(const std::string& line) {
    std::istringstream fields(line);
    std::string first, second;
    // Extraction skips white space, so indentation does not matter; an empty line or one with a
    // single field means no link.
    if (!(fields >> first >> second))
        return false;
    const size_t colon = second.find(':');
    if (colon == std::string::npos)
        return false;
    const size_t end = second.find(':', colon + 1);
    // With "port:0 link:up speed:100baseT" the second field is "link:up": colon is 4, end is npos,
    // and the text from index 5 is "up". A field "link:up:x" has end 7, so 7 - 4 - 1 = 2
    // characters are taken, again "up".
    return second.substr(colon + 1,
                         end == std::string::npos ? std::string::npos : end - colon - 1) == "up";
}

}  // namespace

int CEthernetDevice::init() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const std::string iface = interfaceName(config->get_profile());
    // Failures are ignored: the activation finds out whether the interface works.
    if_set_address(iface.c_str(), "0.0.0.0", "0.0.0.0");
    pause(100);
    // The up flag goes to the underlying interface, not to an alias: "eth0:1" becomes "eth0".
    // Without a ':' find() gives npos and the whole name is kept.
    const std::string base = iface.substr(0, iface.find(':'));
    if_set_flags(base.c_str(), IFF_UP);
    pause(300);
    // Reached whatever the address and flag calls returned, so readiness means that preparation
    // has run, not that the interface works.
    controller()->setDeviceReady(NW_DEVICE_WAN);
    nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet init");
    return 0;
}

int CEthernetDevice::run() {
    init();
    while (!stopRequested()) {
        if (!waitWhilePaused())
            break;
        // Handled before step(), so a turn that sees a profile update neither activates nor checks
        // the link. The WAN is given up only if Ethernet carries it; with another medium active,
        // the update is just consumed here.
        if (checkUpdateProfile(NW_DEVICE_WAN) == 1) {
            if (CNetworkConfiguration::get_instance()->get_active_device() == NW_ACTIVE_ETHERNET)
                controller()->onDeviceDisconnected(NW_DEVICE_WAN);
            continue;
        }
        step();
        pause(200);
    }
    return 0;
}

// Decides from the active medium and the preferred one. With no active medium it activates or
// idles, with Ethernet active it keeps or gives up the WAN, and with any other medium active it
// does nothing.
void CEthernetDevice::step() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const int active = config->get_active_device();
    const bool preferred = controller()->preferredDevice() == NW_ACTIVE_ETHERNET;
    if (active == NW_ACTIVE_NONE) {
        if (preferred)
            activationStep();
        else
            pause(2000);
    } else if (active == NW_ACTIVE_ETHERNET) {
        // The preference is tested first, so the switch tool is not run for a connection that is
        // given up anyway.
        if (!preferred) {
            controller()->onDeviceDisconnected(NW_DEVICE_WAN);
        } else if (!checkConnection()) {
            nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet connection broken.");
            controller()->onDeviceDisconnected(NW_DEVICE_WAN);
        }
    }
}

// Each attempt ends in exactly one of the two controller calls. On success, activate() has already
// filled the active address and DNS records when the controller is told.
void CEthernetDevice::activationStep() {
    nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet start Activating");
    const bool ok = activate();
    if (ok)
        controller()->onDeviceActivated(NW_DEVICE_WAN);
    else
        controller()->onActivateFailed(NW_DEVICE_WAN);
    nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet Activate result: %s", ok ? "SUCCESS" : "FAILURE");
}

bool CEthernetDevice::readLink() {
    RunOptions options;
    options.capture_output = true;
    options.timeout_ms = kSwitchToolTimeoutMs;
    options.max_output = 4096;
    const RunResult r =
        nw_run({"/sbin/swconfig", "dev", "rt305x", "port", "0", "get", "link"}, options);
    if (!r.ok()) {
        nw_log(NWLOG_ETHER, NWLOG_DEBUG, "%s: Fail to run command", "checkConnection");
        return false;
    }
    // One line that reports link is enough; lines in another form are passed over, and output
    // without a match means no link.
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (lineReportsLink(line))
            return true;
    return false;
}

// The result is the link state from before the pause. The pause also spaces the polling: a turn
// with a working link waits 500 here and another 200 in run().
bool CEthernetDevice::checkConnection() {
    const bool link = readLink();
    pause(500);
    return link;
}

// Works in a fixed order: link, interface setup by link mode, name servers, reading the interface
// back, publishing. The active records are written here only after the last check has passed, so a
// failed attempt does not leave them half filled by this function.
bool CEthernetDevice::activate() {
    CNetworkConfiguration* config = CNetworkConfiguration::get_instance();
    const nw_profile* profile = config->get_profile();
    nw_ip_info* activeIp = config->get_active_ip_wan();
    nw_dns_info* activeDns = config->get_active_dns_wan();
    if (!profile || !activeIp || !activeDns)
        return false;
    // Without link there is nothing to ask; the pause keeps the retries slow.
    if (!readLink()) {
        nw_log(NWLOG_ETHER, NWLOG_DEBUG, "Ethernet no link on port 0");
        pause(500);
        return false;
    }

    // Copies of the settings: another thread may rewrite the profile meanwhile.
    const nw_device_profile& wan = profile->device[NW_DEVICE_WAN];
    const std::string iface = qv_field_text(wan.iface);
    const int linkMode = wan.link_mode;
    const std::string dnsPrimary = qv_field_text(wan.dns.primary);
    const std::string dnsSecondary = qv_field_text(wan.dns.secondary);

    if (linkMode == NW_LINK_DHCP) {
        int reason = 0;
        if (run_dhcp_client(iface.c_str(), &reason) != 1) {
            nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet DHCP failed (reason %d)", reason);
            return false;
        }
    } else if (linkMode == NW_LINK_FIXIP) {
        const std::string address = qv_field_text(wan.ip.ipaddr);
        const std::string netmask = qv_field_text(wan.ip.netmask);
        const std::string gateway = qv_field_text(wan.ip.gateway);
        if (if_set_address(iface.c_str(), address.c_str(), netmask.c_str()) != 0) {
            nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet cannot set address %s/%s", address.c_str(),
                   netmask.c_str());
            return false;
        }
        if (route_change(true, iface.c_str(), "0.0.0.0", gateway.c_str(), "0.0.0.0") != 0) {
            nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet cannot add default route via %s",
                   gateway.c_str());
            return false;
        }
    } else if (linkMode == NW_LINK_PPPOE) {
        nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet PPPoE is not supported");
        return false;
    } else {
        nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet link mode %d is not supported", linkMode);
        return false;
    }

    // Configured name servers take precedence over those the DHCP server gave.
    char primary[16] = "";
    char secondary[16] = "";
    // One configured server is enough to set the DHCP ones aside; the two sources are not mixed.
    // With a fixed address and none configured, both texts stay empty.
    const bool configuredDns = !dnsPrimary.empty() || !dnsSecondary.empty();
    if (configuredDns) {
        if (write_dns_conf(dnsPrimary.c_str(), dnsSecondary.c_str()) != 0)
            nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet cannot write the name servers");
        read_name_servers(true, primary, secondary);
    } else if (linkMode == NW_LINK_DHCP) {
        read_name_servers(false, primary, secondary);
    }
    // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminator. Setting
    // the last byte bounds the text whatever the helper left there.
    primary[sizeof primary - 1] = '\0';
    secondary[sizeof secondary - 1] = '\0';

    char address[16] = "";
    char netmask[16] = "";
    char gateway[16] = "";
    // The address is read from the interface instead of the settings, so DHCP and fixed setups
    // share this path, and a DHCP run that reported success but left no address still fails.
    if (if_get_address(iface.c_str(), address) != 0 || !isAssigned(address)) {
        nw_log(NWLOG_ETHER, NWLOG_INFO, "Ethernet %s has no address", iface.c_str());
        return false;
    }
    // Unlike the address, netmask and gateway are not required: their results are not checked, and
    // the activation goes on without them.
    if_get_netmask(iface.c_str(), netmask);
    get_default_gateway(iface.c_str(), "0.0.0.0", "0.0.0.0", gateway);
    address[sizeof address - 1] = '\0';
    netmask[sizeof netmask - 1] = '\0';
    gateway[sizeof gateway - 1] = '\0';

    qv_copy_field(activeIp->ipaddr, address);
    qv_copy_field(activeIp->netmask, netmask);
    qv_copy_field(activeIp->gateway, gateway);
    qv_copy_field(activeDns->primary, primary);
    qv_copy_field(activeDns->secondary, secondary);
    return true;
}
