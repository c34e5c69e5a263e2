/*
 * Prints chosen parts of four shared memory segments as text, or writes one named field into a
 * segment. segview_main attaches the segments and looks the name up in the field tables; a match
 * goes to setField, while SHOW goes to segview_show. That function turns the option into a mask of
 * blocks, copies the segments and runs the show functions whose bits are set. The show functions
 * read those copies and not the live segments. Their column widths are typed into the format
 * strings by hand, so a label and its width have to be changed together.
 */
#include "segview.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cb_bridge.h"
#include "cb_inst.h"
#include "converters.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "shm_netwarden_data.h"

namespace {

const char* const kVersion = "1.41";

// Header line of labels separated by two blanks, then one run of dashes per label.
void printHeader(FILE* out, const std::vector<const char*>& labels) {
    std::string header, dashes;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            header += "  ";
            dashes += "  ";
        }
        header += labels[i];
        // A column is as wide as its label, apart from three labels that get a fixed run of
        // dashes. The value rows follow the dashes and not the label: voltage has 7 letters but 8
        // dashes, and its value is printed with %-10d, which is 8 plus the two blanks.
        size_t width = std::strlen(labels[i]);
        if (std::strcmp(labels[i], "fw_image") == 0)
            width = 10;
        if (std::strcmp(labels[i], "led_brightness") == 0)
            width = 8;
        if (std::strcmp(labels[i], "voltage") == 0)
            width = 8;
        dashes.append(width, '-');
    }
    std::fprintf(out, "%s\n%s\n", header.c_str(), dashes.c_str());
}

// Takes the field as a reference to an array, so its size N is still known when it is passed on to
// qv_field_text. A plain char pointer carries no size and does not compile here.
template <size_t N>
std::string text(const char (&field)[N]) {
    return qv_field_text(field);
}

// Turns the bit into an int of 1 or 0, which is what the %d columns of showCbFault need.
int fault(const Common_Shm_CB_Inst_S& cb, int n) {
    return cb.cb_fault.bit(n) ? 1 : 0;
}

// Both ends are included, hence the + 1: faultLabels(0, 6) gives seven labels. The index into
// kCbFaultNames is also the bit number passed to fault, so the order of the names has to follow
// the order of the bits.
std::vector<const char*> faultLabels(int first, int last) {
    return std::vector<const char*>(kCbFaultNames + first, kCbFaultNames + last + 1);
}

void showCbState(FILE* out, const Common_Shm_CB_Inst_S& cb) {
    const Common_Shm_State_S& s = cb.cb_state;
    std::fprintf(out, "\nCB Common_Shm_State_S:\n");
    printHeader(out, {"Plugged", "Locked", "Relay_on", "PWM_on", "main_state", "evse_state",
                      "cb_ready", "Auth_situ_rcv", "meter_calibration_state", "RAstate"});
    // Each width is the length of the label plus the two blanks between columns: Plugged has 7
    // letters and takes %-9d, Auth_situ_rcv has 13 and takes %-15d. A renamed label needs a new
    // width here.
    std::fprintf(out, "%-9d%-8d%-10d%-8d%-12d%-12d%-10d%-15d%-25d%-9d\n", s.Plugged, s.Locked,
                 s.Relay_on, s.PWM_on, s.main_state, s.evse_state, s.cb_ready, s.Auth_situ_rcv,
                 s.meter_calibration_state, s.RAstate);
    printHeader(out, {"Completed", "resp_nb_ready", "resp_charger_ready", "resp_charging_reserved",
                      "cable_resistance", "socket_type", "three_phase", "fw_image"});
    std::fprintf(out, "%-11d%-15d%-20d%-24d%-18d%-13d%-13d%-12d\n", s.Completed, s.resp_nb_ready,
                 s.resp_charger_ready, s.resp_charging_reserved, s.cable_resistance, s.socket_type,
                 s.three_phase, s.fw_image);
}

void showCbFault(FILE* out, const Common_Shm_CB_Inst_S& cb) {
    // The four tables below split bits 0 to 37 into the ranges 0-6, 7-21, 22-28 and 29-37, without
    // gap or overlap. In each table the range given to faultLabels and the list of f(n) arguments
    // must agree, or values appear under the wrong names.
    auto f = [&](int n) { return fault(cb, n); };
    std::fprintf(out, "\nCB Common_Shm_Fault_S:\n");
    printHeader(out, faultLabels(0, 6));
    // The widths are literals although the labels come from kCbFaultNames, so a name that changes
    // length there shifts this table until its width is changed too.
    std::fprintf(out, "%-18d%-18d%-22d%-22d%-21d%-14d%-14d\n", f(0), f(1), f(2), f(3), f(4), f(5),
                 f(6));
    printHeader(out, faultLabels(7, 21));
    std::fprintf(out, "%-5d%-10d%-11d%-5d%-5d%-5d%-5d%-5d%-5d%-5d%-5d%-5d%-13d%-15d%-17d\n", f(7),
                 f(8), f(9), f(10), f(11), f(12), f(13), f(14), f(15), f(16), f(17), f(18), f(19),
                 f(20), f(21));
    printHeader(out, faultLabels(22, 28));
    std::fprintf(out, "%-16d%-15d%-19d%-12d%-13d%-12d%-18d\n", f(22), f(23), f(24), f(25), f(26),
                 f(27), f(28));
    printHeader(out, faultLabels(29, 37));
    std::fprintf(out, "%-10d%-10d%-14d%-14d%-14d%-14d%-5d%-5d%-12d\n", f(29), f(30), f(31), f(32),
                 f(33), f(34), f(35), f(36), f(37));
}

void showCbMeasure(FILE* out, const Common_Shm_CB_Inst_S& cb) {
    const Common_Shm_measure_value_S& m = cb.measure_value;
    std::fprintf(out, "\nCB Common_Shm_measure_value_S:\n");
    printHeader(out, {"vrms1", "vrms2", "vrms3", "irms1", "irms2", "irms3", "vrmsL1L2meter",
                      "vrmsL1L2", "vrmsL1G", "vrmsL2G"});
    std::fprintf(out, "%-7u%-7u%-7u%-7u%-7u%-7u%-15u%-10u%-9u%-9u\n", m.vrms1, m.vrms2, m.vrms3,
                 m.irms1, m.irms2, m.irms3, m.vrmsL1L2meter, m.vrmsL1L2, m.vrmsL1G, m.vrmsL2G);
    printHeader(out, {"act_power", "act_energy", "react_power", "react_energy", "apparent_power",
                      "apparent_energy"});
    std::fprintf(out, "%-11d%-12u%-13d%-14u%-16d%-17u\n", m.act_power, m.act_energy, m.react_power,
                 m.react_energy, m.apparent_power, m.apparent_energy);
    printHeader(out, {"power_factor", "frequence", "temperature_position1", "temperature_position2",
                      "temperature_board"});
    // The casts keep the low 16 bits and show them as an unsigned number, so a value of -1 appears
    // as 65535.
    std::fprintf(out, "%-14d%-11u%-23d%-23d%-19d\n", m.power_factor, m.frequence,
                 static_cast<uint16_t>(m.temperature_position1),
                 static_cast<uint16_t>(m.temperature_position2),
                 static_cast<uint16_t>(m.temperature_board));
    printHeader(out, {"debug1", "debug2", "debug3", "debug4", "debug5", "debug6"});
    std::fprintf(out, "%-8d%-8d%-8d%-8d%-8d%-8d\n", m.debug1, m.debug2, m.debug3, m.debug4,
                 m.debug5, m.debug6);
}

void showCbInst(FILE* out, const Common_Shm_CB_Inst_S& cb) {
    std::fprintf(out, "\nCB Inst:\n");
    printHeader(out,
                {"default_ampere", "current_ampere", "dip_switch", "version", "model", "data"});
    // Four digits and the terminator. Bit 0 comes first, so the text reads from the lowest bit to
    // the highest: a dip_switch of 5 has bits 0 and 2 set and prints as 1010.
    char dip[5];
    for (int i = 0; i < 4; ++i)
        dip[i] = (cb.dip_switch >> i) & 1u ? '1' : '0';
    dip[4] = '\0';
    // The strings made by text live until the end of the whole statement, so their c_str()
    // pointers hold through the fprintf call. Keeping such a pointer in a variable for a later
    // statement would leave it dangling.
    std::fprintf(out, "%-16d%-16d%-12s%-9s%-7s%-15s\n", cb.default_ampere, cb.current_ampere, dip,
                 text(cb.version).c_str(), text(cb.model).c_str(), text(cb.data).c_str());
    std::fprintf(out, "\nSystem log: \n");
    // The log is shown as 3 rows of 17 bytes, 51 in all; row 2 starts at index 2 * 17 = 34. The
    // two loop bounds and the factor 17 in the index belong together.
    for (int line = 0; line < 3; ++line) {
        std::fprintf(out, "\t");
        for (int i = 0; i < 17; ++i)
            std::fprintf(out, "%02X ", cb.system_log[line * 17 + i]);
        std::fprintf(out, "\n");
    }
}

void showNbBasic(FILE* out, const Common_Shm_NB_Inst_S& nb) {
    const Common_Shm_NB_Basic_S& b = nb.nb_basic;
    std::fprintf(out, "\nNB Common_Shm_NB_Basic_S:\n");
    printHeader(out, {"Auth_situ_snd", "Upgrade", "BurnIn", "reset_evse", "nb_ready", "motor_lock",
                      "ventilation", "charger_ready", "evse_fault"});
    std::fprintf(out, "%-15d%-9d%-8d%-12d%-18d%-12d%-13d%-15d%-12d\n", b.Auth_situ_snd, b.Upgrade,
                 b.BurnIn, b.reset_evse, b.nb_ready, b.motor_lock, b.ventilation, b.charger_ready,
                 b.evse_fault);
    printHeader(out, {"dutycycle_on", "pwm_n12_on"});
    std::fprintf(out, "%-12d%-12d\n", b.dutycycle_on, b.pwm_n12_on);
}

void showNbInst(FILE* out, const Common_Shm_NB_Inst_S& nb) {
    const Common_Shm_NB_Extend_S& e = nb.nb_extend;
    std::fprintf(out, "\nNB Common_Shm_NB_Extend_S:\n");
    printHeader(out, {"nb_upgrade", "llm_reduce_current", "charging_reserved", "debugcmd",
                      "led_brightness"});
    std::fprintf(out, "%-12d%-20d%-19d%-10d %d\n", e.nb_upgrade, e.llm_reduce_current,
                 e.charging_reserved, e.debugcmd, e.led_brightness);
    std::fprintf(out, "\nNB Common_Shm_NB_Inst_S\n");
    printHeader(out, {"assign_ampere", "fallback_amps", "evse_enable", "overvoltage_high",
                      "undervoltage_low", "NB_cmd", "data"});
    // data comes last and has no width, so its text can have any length without moving another
    // column.
    std::fprintf(out, "%-15d%-15d%-13d%-18d%-18d%-8d%s\n", nb.assign_ampere, nb.fallback_amps,
                 nb.evse_enable, nb.overvoltage_high, nb.undervoltage_low, nb.NB_cmd,
                 text(nb.data).c_str());
    printHeader(out, {"overtemperature_high_board", "overtemperature_high_position1",
                      "overtemperature_high_position2"});
    std::fprintf(out, "%-28d%-32d%-32d\n", nb.overtemperature_high_board,
                 nb.overtemperature_high_position1, nb.overtemperature_high_position2);
    printHeader(out, {"undertemperature_low_board", "undertemperature_low_position1",
                      "undertemperature_low_position2"});
    std::fprintf(out, "%-28d%-32d%-32d\n", nb.undertemperature_low_board,
                 nb.undertemperature_low_position1, nb.undertemperature_low_position2);
}

void showNbCalibration(FILE* out, const Common_Shm_NB_Inst_S& nb) {
    const Common_Shm_NB_MeterCalibration_S& c = nb.nb_meter_calibration;
    std::fprintf(out, "\nNB Common_Shm_NB_MeterCalibration_S:\n");
    printHeader(out, {"voltage", "current", "delay", "calibration_cmd"});
    // The first width is 10 and not 9 because printHeader draws 8 dashes under voltage.
    std::fprintf(out, "%-10d%-9d%-7d%-17d\n", c.voltage, c.current, c.delay, c.calibration_cmd);
}

void showBridge(FILE* out, const Common_Shm_Bridge_S& b) {
    std::fprintf(out, "\nNB Bridge Sharmed Memory:\n");
    printHeader(out, {"close_com", "trans_stop", "com_rx_timeout"});
    std::fprintf(out, "%-11d%-12d%-16d\n", b.close_com, b.trans_stop, b.com_rx_timeout);
}

// Name of an enumeration value; "Unknown" outside the table.
template <size_t N>
const char* enumName(const char* const (&names)[N], int value) {
    // N is deduced from the table, so an entry added at the end is accepted without a change here.
    // The range test comes before the indexing because the value is read from shared memory and
    // can be any int.
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "Unknown";
}

// In this table and those below, the position of an entry is the number stored in the segment:
// link_mode 2 prints as FIXIP(2), and 4, one past the end of kLinkMode, as Unknown(4). An entry
// put in the middle would rename all that follow it.
const char* const kConnectivity[] = {"None", "Auto", "Ethernet", "WIFI", "Cellular"};
const char* const kLinkMode[] = {"None", "DHCP", "FIXIP", "PPPOE"};
const char* const kSecurity[] = {"NONE", "WEP", "WPAPSK", "WPA2PSK", "WPAPSKWPA2PSK", "AUTO"};
const char* const kActiveDevice[] = {"None", "Ethernet", "WIFI", "Cellular"};
const char* const kDeviceMode[] = {"None", "Direct", "Gateway", "Client"};
const char* const kPolicy[] = {"NONE", "UD", "FIFS"};

void showNetStatus(FILE* out, const shm_netwarden_data& nw) {
    const nw_state_info& st = nw.nw_state;
    std::fprintf(out, "netwarden Sharmed Memory:\n");
    std::fprintf(out, "ready: %d\n", nw.ready);
    std::fprintf(out, "\nnw_state:\n");
    // Enumerations are printed as name and number, so a value that the table does not know can
    // still be read from the output.
    std::fprintf(out, "\tactive_device: %s(%d)\n", enumName(kActiveDevice, st.active_device),
                 st.active_device);
    std::fprintf(out,
                 "\tactive_ip_wan.ipaddr:%s  active_ip_wan.netmask:%s  active_ip_wan.gateway:%s\n",
                 text(st.active_ip_wan.ipaddr).c_str(), text(st.active_ip_wan.netmask).c_str(),
                 text(st.active_ip_wan.gateway).c_str());
    std::fprintf(out, "\tactive_dns_wan.primary:%s  active_dns_wan.secondary:%s\n",
                 text(st.active_dns_wan.primary).c_str(),
                 text(st.active_dns_wan.secondary).c_str());
    std::fprintf(out,
                 "\tactive_ppp.ppp_iface:%s  active_ppp.ppp_tty:%s  active_ppp.ppp_pid:%d  \n"
                 "\tactive_ppp.ppp_local:%s  active_ppp.ppp_remote:%s\n",
                 text(st.active_ppp.ppp_iface).c_str(), text(st.active_ppp.ppp_tty).c_str(),
                 st.active_ppp.ppp_pid, text(st.active_ppp.ppp_local).c_str(),
                 text(st.active_ppp.ppp_remote).c_str());
    const nw_modem_info& md = st.active_modem;
    std::fprintf(out,
                 "\tactive_modem.iccid:%s  active_modem.imsi:%s  active_modem.imei:%s  "
                 "active_modem.mnc:%s  \n\tactive_modem.cellid:%s  active_modem.meid:%s  "
                 "active_modem.signal:%s  active_modem.datamode:%s\n",
                 text(md.iccid).c_str(), text(md.imsi).c_str(), text(md.imei).c_str(),
                 text(md.mnc).c_str(), text(md.cellid).c_str(), text(md.meid).c_str(),
                 text(md.signal).c_str(), text(md.datamode).c_str());
    std::fprintf(out,
                 "\tactive_wifi.is_ap_mode:%d  active_wifi.signal:%s  active_wifi.macaddr:%s\n",
                 st.active_wifi.is_ap_mode, text(st.active_wifi.signal).c_str(),
                 text(st.active_wifi.macaddr).c_str());
    const nw_devmode_settings_info& dm = nw.nw_devmode_settings;
    std::fprintf(out, "\nnw_devmode_settings:\n");
    std::fprintf(out,
                 "\tdevice_mode: %s(%d)  master_lanip:%s  master_lanport:%d  master_sn:%s  "
                 "maxdev_number:%d  use_external_gw:%d ledbrightness:%d\n",
                 enumName(kDeviceMode, dm.device_mode), dm.device_mode,
                 text(dm.master_lanip).c_str(), dm.master_lanport, text(dm.master_sn).c_str(),
                 dm.maxdev_number, dm.use_external_gw, dm.ledbrightness);
    const nw_llmmode_settings_info& llm = nw.nw_llmmode_settings;
    std::fprintf(out, "\nnw_llmmode_settings:\n");
    std::fprintf(out,
                 "\tenable:%d  policy:%s(%d)  maxamp:%d,%d,%d fallback:%d groupidentity:%s "
                 "chargernumber:%d\n",
                 llm.enable, enumName(kPolicy, llm.policy), llm.policy, llm.maxamp[0],
                 llm.maxamp[1], llm.maxamp[2], llm.fallback, text(llm.groupidentity).c_str(),
                 llm.chargernumber);
    const nw_wifiap_settings_info& ap = nw.nw_wifiap_settings;
    std::fprintf(out, "\nnw_wifiap_settings:\n");
    std::fprintf(out, "\tiface=%s hide_ssid=%d wifiap_lanip=%s\n", text(ap.iface).c_str(),
                 ap.hide_ssid, text(ap.wifiap_lanip).c_str());
    std::fprintf(out, "\nmaster_wanip:%s  master_wanport:%d  master_llmip:%s\n\n",
                 text(nw.master_wanip).c_str(), nw.master_wanport, text(nw.master_llmip).c_str());
}

void showProfile(FILE* out, const char* title, const nw_profile& p) {
    // Runs parallel to p.device: entry i names device[i]. The order and the count of 3 have to
    // match both that array and the loop below.
    static const char* const kDevices[] = {"WAN", "WIFI", "Cellular"};
    std::fprintf(out, "\n%s:\n", title);
    std::fprintf(out, "\tconnectivity: %s(%d)\n", enumName(kConnectivity, p.connectivity),
                 p.connectivity);
    for (int i = 0; i < 3; ++i) {
        const nw_device_profile& d = p.device[i];
        std::fprintf(out, "\t[%s]  device.iface:%s  device.link_mode: %s(%d)\n", kDevices[i],
                     text(d.iface).c_str(), enumName(kLinkMode, d.link_mode), d.link_mode);
        std::fprintf(out, "\t\t  device.ip.ipaddr:%s  device.ip.netmask:%s  device.ip.gateway:%s\n",
                     text(d.ip.ipaddr).c_str(), text(d.ip.netmask).c_str(),
                     text(d.ip.gateway).c_str());
        std::fprintf(out, "\t\t  device.dns.primary:%s  device.dns.secondary:%s\n",
                     text(d.dns.primary).c_str(), text(d.dns.secondary).c_str());
        std::fprintf(out,
                     "\t\t  device.dialup.pin_code:%s  device.dialup.apn:%s  "
                     "device.dialup.phone_number:%s  device.dialup.username:%s  "
                     "device.dialup.password:%s device.dialup.reconnect:%d\n",
                     text(d.dialup.pin_code).c_str(), text(d.dialup.apn).c_str(),
                     text(d.dialup.phone_number).c_str(), text(d.dialup.username).c_str(),
                     text(d.dialup.password).c_str(), d.dialup.reconnect);
        std::fprintf(out,
                     "\t\t  device.wificlient.ssid:%s  device.wificlient.bssid:%s  "
                     "device.wificlient.security:%s  device.wificlient.password:%s\n",
                     text(d.wificlient.ssid).c_str(), text(d.wificlient.bssid).c_str(),
                     enumName(kSecurity, d.wificlient.security),
                     text(d.wificlient.password).c_str());
    }
}

// One bit for each block that segview_show can print; PROFILES covers two calls of showProfile.
// The bits are distinct so that an option can join several blocks with a bitwise or.
enum Block : unsigned {
    NET = 1u << 0,
    PROFILES = 1u << 1,
    CB_STATE = 1u << 2,
    CB_FAULT = 1u << 3,
    CB_MEASURE = 1u << 4,
    CB_INST = 1u << 5,
    NB_BASIC = 1u << 6,
    NB_INST = 1u << 7,
    NB_CALIBRATION = 1u << 8,
    BRIDGE = 1u << 9,
};

struct ShowOption {
    const char* name;
    // Must not be zero, since segview_show takes zero to mean that no option matched.
    unsigned blocks;
};

// Names are compared whole and with case, so cb does not select CB. CB joins bits 2 to 5, which
// gives 0x3C. All leaves out PROFILES; the two profiles are printed for NETFull alone.
const ShowOption kShowOptions[] = {
    {"All", NET | CB_STATE | CB_FAULT | CB_MEASURE | CB_INST | NB_BASIC | NB_INST | NB_CALIBRATION |
                BRIDGE},
    {"NETFull", NET | PROFILES},
    {"NET", NET},
    {"NB", NB_BASIC | NB_INST | NB_CALIBRATION},
    {"NBBasic", NB_BASIC},
    {"NBInst", NB_INST},
    {"CB", CB_STATE | CB_FAULT | CB_MEASURE | CB_INST},
    {"CBState", CB_STATE},
    {"CBFault", CB_FAULT},
    {"CBMeasure", CB_MEASURE},
    {"CBInst", CB_INST},
    {"Bridge", BRIDGE},
};

void printSyntax(FILE* out) {
    std::fprintf(out, "segview version %s\n", kVersion);
    std::fprintf(out, "SYNTAX: segview command value\n");
    std::fprintf(out, "        Command: SHM NB variable or \"SHOW\"\n");
}

// The names are typed out here and not taken from the field tables, so a field added to a table is
// missing from this help until the text is changed too.
void printFieldHelp(FILE* out, const char* name, const char* value) {
    std::fprintf(out, "Unknown flag: %s, %s\n", name, value);
    std::fprintf(out,
                 "              Auth_situ_snd Upgrade BurnIn reset_evse nb_ready "
                 "motor_force_unlock ventilation charger_ready evse_fault\n"
                 "              dutycycle_on pwm_n12_on nb_upgrade llm_reduce_current\n"
                 "              assign_ampere fallback_amps evse_enable overvoltage_high "
                 "undervoltage_low\n"
                 "              overtemperature_high_board overtemperature_high_position1 "
                 "overtemperature_high_position2\n"
                 "              undertemperature_low_board undertemperature_low_position1 "
                 "undertemperature_low_position2 NB_cmd\n"
                 "              close_com trans_stop\n");
}

// Also kept by hand: an option added to kShowOptions has to be added to these lines.
void printShowHelp(FILE* out, const char* option) {
    std::fprintf(out, "I don't know what to show: %s\n", option);
    std::fprintf(out, "Show option: CBState CBFault CBMeasure CBInst\n");
    std::fprintf(out, "             NBBasic NBInst\n");
    std::fprintf(out, "             CB NB Bridge NET NETFull All\n");
}

// A number outside the range of int is refused and nothing is written; within it the
// field takes its low bits.
void setField(FILE* out, void* base, const ShmField& field, const char* name,
              const char* valueText) {
    int value = 0;
    // The number is checked before the segment is touched, so a refused value leaves the old one
    // in place.
    if (!atoi_checked(valueText, &value)) {
        std::fprintf(out, "Value out of range for %s: %s (from %d to %d)\n", name, valueText,
                     INT_MIN, INT_MAX);
        return;
    }
    shm_field_set(base, field, value);
    // Reports the number that was parsed and does not read the field back. For a field of one
    // byte, 300 is reported as 300 while the field holds its low 8 bits, 44.
    std::fprintf(out, "Set %s as %d\n", name, value);
}

}  // namespace

// Returns false for an unknown option before anything is copied or printed, so the caller can
// print the help text instead. The four pointers must be attached segments, because all of them
// are read whatever the option is.
bool segview_show(FILE* out, const char* option, const void* netwarden, const void* rcv,
                  const void* snd, const void* bridge) {
    unsigned blocks = 0;
    for (const ShowOption& o : kShowOptions)
        if (std::strcmp(option, o.name) == 0)
            blocks = o.blocks;
    if (blocks == 0)
        return false;

    // Everything below prints from these copies, so a writer that changes a segment during the
    // output does not alter what is still to be printed. The copies are taken one after another,
    // so two segments may show slightly different moments.
    shm_netwarden_data nw;
    shm_read_bytes(&nw, netwarden, 0, sizeof nw);
    const Common_Shm_CB_Inst_S cb = cb_inst_snapshot(rcv);
    const Common_Shm_NB_Inst_S nb = nb_inst_snapshot(snd);
    Common_Shm_Bridge_S br;
    shm_read_bytes(&br, bridge, 0, sizeof br);

    // The order of these tests sets the order of the output; the order of names in kShowOptions
    // has no effect on it.
    if (blocks & NET)
        showNetStatus(out, nw);
    if (blocks & PROFILES) {
        showProfile(out, "profile", nw.profile);
        showProfile(out, "new_profile", nw.new_profile);
    }
    if (blocks & CB_STATE)
        showCbState(out, cb);
    if (blocks & CB_FAULT)
        showCbFault(out, cb);
    if (blocks & CB_MEASURE)
        showCbMeasure(out, cb);
    if (blocks & CB_INST)
        showCbInst(out, cb);
    if (blocks & NB_BASIC)
        showNbBasic(out, nb);
    if (blocks & NB_INST)
        showNbInst(out, nb);
    if (blocks & NB_CALIBRATION)
        showNbCalibration(out, nb);
    if (blocks & BRIDGE)
        showBridge(out, br);
    return true;
}

// Status 1 means that a segment could not be attached. A wrong argument count, an unknown name and
// a refused value all end with 0, so a script has to read the output to tell them from success.
int segview_main(int argc, char** argv, FILE* out) {
    if (argc != 3) {
        printSyntax(out);
        return 0;
    }
    // Rows of qv_shm_mapping, used once to attach and again at the end to detach. All four are
    // needed even to set a single field, as the model is read from one segment and SHOW reads them
    // all.
    const int rows[] = {QV_SHM_NETWARDEN, QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE};
    for (int row : rows) {
        if (shmctrl_attach(row) != 0) {
            std::fprintf(out, "Cannot attach or create the segment of %s\n",
                         qv_shm_mapping[row].keyFile);
            return 1;
        }
    }
    // Read after the attach loop, since the addresses belong to the attached segments.
    void* nw = qv_shm_mapping[QV_SHM_NETWARDEN].address;
    void* rcv = qv_shm_mapping[QV_SHM_CB_RCV].address;
    void* snd = qv_shm_mapping[QV_SHM_CB_SND].address;
    void* bridge = qv_shm_mapping[QV_SHM_BRIDGE].address;

    const char* name = argv[1];
    const char* valueText = argv[2];
    // Taken before any write of this run. The model has to be exactly Simu, with case, for the
    // control-board fields to be settable below.
    const bool simulator = text(cb_inst_snapshot(rcv).model) == "Simu";

    // The first table that holds the name wins: NB fields, then the data text, bridge fields and
    // control-board fields. A name found in two tables reaches only the earlier one, and a field
    // called SHOW would hide the SHOW command.
    if (const ShmField* f = shm_field_find(kNbInstFields, name)) {
        setField(out, snd, *f, name, valueText);
    } else if (std::strcmp(name, kNbInstData.name) == 0) {
        // Sized from the member itself and filled with zeros. The whole array is written, so a
        // short text replaces a longer one completely: AB over HELLO leaves nothing of HELLO
        // behind. One byte is kept for the terminator, hence the limit of sizeof data - 1, and a
        // longer text is refused before the segment is touched.
        char data[sizeof(Common_Shm_NB_Inst_S::data)] = {};
        if (!qv_copy_field(data, valueText)) {
            std::fprintf(out, "Value too long for %s: at most %zu characters\n", name,
                         sizeof data - 1);
        } else {
            shm_write_bytes(snd, kNbInstData.offset, data, sizeof data);
            std::fprintf(out, "Set %s as %s\n", name, valueText);
        }
    } else if (const ShmField* f = shm_field_find(kBridgeFields, name)) {
        setField(out, bridge, *f, name, valueText);
    } else if (const ShmField* f = shm_field_find(kCbInstFields, name)) {
        // Without the simulator model the name is still recognised, but the command is refused and
        // the segment stays as it was.
        if (simulator) {
            setField(out, rcv, *f, name, valueText);
        } else {
            std::fprintf(out, "Invalid command, not a BBOX simulator\n");
        }
    } else if (std::strcmp(name, "SHOW") == 0) {
        if (!segview_show(out, valueText, nw, rcv, snd, bridge))
            printShowHelp(out, valueText);
    } else {
        printFieldHelp(out, name, valueText);
    }
    // The branches above do not return early, so refused and unknown commands also come through
    // here and detach.
    for (int row : rows)
        shmctrl_detach(row);
    return 0;
}
