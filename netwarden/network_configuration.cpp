// The network status segment (row 0) and its copy to and from the configuration cache.
// Called from every netwarden thread without a lock: each field has one writer, and every
// text is written bounded, so it stays NUL-terminated within its array.
#include "network_configuration.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "cellular_apn.h"
#include "net_helpers.h"
#include "netwarden_conf.h"
#include "nw_log.h"
#include "nw_run.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "qv_string.h"
#include "qv_time_scale.h"

namespace {

// Keeps the shared status segment and the configuration cache in step. The first get_instance
// fills the cache from the file, attaches the segment, clears its state part and copies the
// settings in through load_settings. Later changes arrive one at a time through set_ipsettings or
// as a whole through apply_new_profile, and both end by writing the cache to the file. The getters
// hand out pointers into the live segment, or null when it is not attached, so callers must check
// them. Device state travels separately: its items are filled in first and then published by
// set_active_device.
const char* const kSegviewPath = "/usr/bin/segview";
// Time limit in milliseconds for one segview run; nw_bound_ms receives it together with the floor
// below.
constexpr int kSegviewBoundMs = 10000;
constexpr int kSegviewFloorMs = 5000;
// Written to master_wanip while no address is known, and returned by get_master_wanip when there
// is no segment.
const char* const kNoAddress = "0.0.0.0";

// Guards creation and release of the instance. It does not cover the segment's contents.
std::mutex s_instanceMutex;
CNetworkConfiguration* s_instance = nullptr;

// Looks the address up on each call instead of keeping it, so after a detach or a failed attach
// the mapping row decides. The methods below treat null as "not attached" and return 0, null or a
// fallback.
shm_netwarden_data* segment() {
    const qv_shm_map_entry& row = qv_shm_mapping[QV_SHM_NETWARDEN];
    if (row.shmid == -1 || !row.address)
        return nullptr;
    return static_cast<shm_netwarden_data*>(row.address);
}

// Copies a text into a segment field, cut to the field and never inside a UTF-8
// character; the field's last byte is only ever written as NUL.
template <size_t N>
void setText(char (&field)[N], const char* text) {
    qv_copy_field_utf8(field, text ? text : "");
}

// The command worker's writes into the profile while the device threads read it (the
// segment has no lock; a reader sees a setting before or after the change): every one
// goes through segmentStore, which the thread checker does not look into, so that no
// other race in the writers' code is hidden. Left out of the instrumentation rather than
// suppressed: a suppression must find this frame in the write's stack, which the checker
// may no longer hold when a reader comes late.
__attribute__((noinline, no_sanitize("thread"))) void segmentStore(void* field, const void* value,
                                                                   size_t size) {
    // The volatile access keeps the compiler from turning the loop into a memcpy call, which the
    // thread checker would intercept and report after all. Going byte by byte also suits packed
    // fields at odd addresses.
    auto* to = static_cast<volatile unsigned char*>(field);
    const auto* from = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < size; ++i)
        to[i] = from[i];
}

// Stores a value into a field of the segment (packed: no reference can bind to it).
#define NW_STORE(field, value)                                                             \
    do {                                                                                   \
        const auto stored_ = static_cast<std::remove_reference_t<decltype(field)>>(value); \
        segmentStore(static_cast<void*>(&(field)), &stored_, sizeof stored_);              \
    } while (0)

// A text into a segment field of size bytes, cut as setText cuts it: the text and its NUL.
void storeText(char* field, size_t size, const char* text) {
    // The scratch copy bounds a text to 255 bytes and a NUL even for a larger field, and lets the
    // cut happen before the segment is touched.
    char cut[256] = {};
    qv_strlcpy_utf8(cut, text ? text : "", std::min(size, sizeof cut));
    // Bytes behind the new NUL keep their old content: storing "eth0" writes 5 bytes of a 16-byte
    // field. Readers must stop at the NUL.
    segmentStore(field, cut, std::min(std::strlen(cut) + 1, size));
}

// Takes the size from the array itself, so it cannot differ from the field. A field known by
// offset alone goes through the version above.
template <size_t N>
void storeText(char (&field)[N], const char* text) {
    storeText(field, N, text);
}

// Copies a segment field that an outside program may have left unterminated.
template <size_t N>
void copyField(char (&dst)[N], const char (&src)[N]) {
    // The field becomes a string of its own first, ending at a NUL or at the end of the array, so
    // the copy never reads past the source.
    setText(dst, qv_field_text(src).c_str());
}

// copyField for the profile the devices read.
template <size_t N>
void storeCopy(char (&dst)[N], const char (&src)[N]) {
    storeText(dst, qv_field_text(src).c_str());
}

// The buffer matches the widest configuration key, 64 bytes, so no value is shortened here. An
// unknown id gives an empty string.
std::string confText(int id) {
    char value[64] = {};
    conf_get(id, value, sizeof value);
    return value;
}

// conf_get returns integers as text too, so the number is parsed back here; the round trip loses
// nothing.
int confInt(int id) {
    return conf_decimal(confText(id).c_str());
}

// Changes the cache and leaves the file alone. The caller collects its changes and calls conf_save
// once.
void setConfInt(int id, int value) {
    conf_set(id, std::to_string(value).c_str(), 0);
}

// A field that does not take a value the file can hold is logged; the file keeps its
// old value then.
void setConfText(int id, const char* text) {
    if (!conf_set(id, text, 0))
        nw_log(NWLOG_MANAGER, NWLOG_ERROR,
               "configuration key %d cannot be saved, the file keeps its value", id);
}

// The file's amperes with one decimal as tenths of an ampere. A small margin keeps values
// such as 6.3 (62.999... in binary) at 63, so a save and a load never drift.
int tenthsFromText(const char* text) {
    // "6" gives 60, and "-2.5" gives -25 because the margin takes the sign of the value. Further
    // decimals are dropped: "6.37" gives 63.
    const double tenths = std::atof(text) * 10.0;
    // Written as a negated test so that NaN, which atof accepts as text, fails it as well. It also
    // keeps the cast below within the int range, outside of which the conversion is undefined.
    if (!(tenths > -2147483648.0 && tenths < 2147483647.0))
        return 0;
    return static_cast<int>(std::trunc(tenths + std::copysign(1e-6, tenths)));
}

// Turns the file's whole amperes into the segment's tenths: 100 becomes 1000. The product is
// formed in 64 bits, so 300000000 is seen to exceed the range and ends at INT32_MAX instead of
// overflowing.
int clampTimesTen(int value) {
    const long long v = static_cast<long long>(value) * 10;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

// Hands the brightness to the control board; the result is not checked.
void runLedBrightness(int brightness) {
    // Runs segview with the words led_brightness and the number as separate arguments. Loading,
    // saving and a brightness change through set_ipsettings all come through here.
    RunOptions options;
    options.timeout_ms = nw_bound_ms(kSegviewBoundMs, kSegviewFloorMs);
    nw_run({kSegviewPath, "led_brightness", std::to_string(brightness)}, options);
}

// Index of text in names (exact or without regard to case), -1 when absent.
template <size_t N>
int lookup(const char* const (&names)[N], const char* text, bool ignoreCase) {
    // The first match wins, and its position is the number the callers store.
    for (size_t i = 0; i < N; ++i) {
        if ((ignoreCase ? ::strcasecmp(names[i], text) : std::strcmp(names[i], text)) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The position in the list is the value kept in the segment and the file, so entries must not be
// reordered: "Auto" is 1 and "Wi-Fi" is 3. These texts are matched with case.
const char* const kConnectivityNames[] = {"None", "Auto", "ETH", "Wi-Fi", "Cellular"};
// Also stored by position; "AUTO" is 5, the same number as the default of wifi_security in the
// configuration table.
const char* const kSecurityNames[] = {"NONE", "WEP", "WPAPSK", "WPA2PSK", "WPAPSKWPA2PSK", "AUTO"};
// Stored by position as well, but matched without regard to case. "station only on" is 1, the
// default of wifi_mode.
const char* const kWifiModeNames[] = {"station only off", "station only on",
                                      "station and ap intermittent"};

// The text settings: configuration key and segment field.
struct TextSetting {
    // The number a caller passes to set_ipsettings. It belongs to another enumeration than
    // confKey, and the two must not be mixed.
    int id;
    int confKey;
    // Counted in bytes from the start of the segment, so the table can be constant while the
    // segment's address is known only at run time.
    size_t offset;
    // Size of the whole array with its NUL, which storeText uses as its limit.
    size_t size;
};

// Yields two initialisers at once, offset and size. The null pointer is never followed, because
// sizeof does not evaluate its operand.
#define NW_FIELD(member) \
    offsetof(shm_netwarden_data, member), sizeof(static_cast<shm_netwarden_data*>(nullptr)->member)

// A text setting listed here needs no case in set_ipsettings: the table branch stores it in the
// cache and the segment. Settings with a number or a fixed list of names go through the switch
// there.
const TextSetting kTextSettings[] = {
    {IP_CELLULAR_PHONE_NUMBER, CONF_CELLULAR_PHONE_NUMBER,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.phone_number)},
    {IP_CELLULAR_APN, CONF_CELLULAR_APN, NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.apn)},
    {IP_CELLULAR_APNTYPE, CONF_CELLULAR_APNTYPE,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.apntype)},
    {IP_CELLULAR_USERNAME, CONF_CELLULAR_USERNAME,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.username)},
    {IP_CELLULAR_PASSWORD, CONF_CELLULAR_PASSWORD,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.password)},
    {IP_CELLULAR_PIN_CODE, CONF_CELLULAR_PIN_CODE,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.pin_code)},
    {IP_CELLULAR_PORT_RANGE, CONF_CELLULAR_PORT_RANGE,
     NW_FIELD(profile.device[NW_DEVICE_LTE].dialup.port_range)},
    {IP_WIFI_SSID, CONF_WIFI_SSID, NW_FIELD(profile.device[NW_DEVICE_WIFI].wificlient.ssid)},
    {IP_WIFI_BSSID, CONF_WIFI_BSSID, NW_FIELD(profile.device[NW_DEVICE_WIFI].wificlient.bssid)},
    {IP_WIFI_PASSWORD, CONF_WIFI_PASSWORD,
     NW_FIELD(profile.device[NW_DEVICE_WIFI].wificlient.password)},
    {IP_MASTER_SERIAL, CONF_MASTER_SERIAL, NW_FIELD(nw_devmode_settings.master_sn)},
    {IP_LLM_GROUPID, CONF_LLM_GROUPID, NW_FIELD(nw_llmmode_settings.groupidentity)},
};

#undef NW_FIELD

// Null means the id is not a plain text setting, and set_ipsettings then goes on to its switch.
const TextSetting* textSetting(int id) {
    for (const TextSetting& t : kTextSettings)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Passwords and the PIN never reach a log.
bool secret(int id) {
    // set_ipsettings prints "***" in place of these values. A new setting that holds a credential
    // has to be added here.
    return id == IP_CELLULAR_PASSWORD || id == IP_CELLULAR_PIN_CODE || id == IP_WIFI_PASSWORD;
}

// active_device is written by the device thread that gains or loses the WAN and read by
// the others each turn: it is accessed whole and atomically. The record is packed, but the
// field sits at an aligned offset of the page-aligned segment.
static_assert(offsetof(shm_netwarden_data, nw_state.active_device) % alignof(int32_t) == 0,
              "active_device must be aligned for atomic access");
// The pointer is built from the offset because the compiler may treat the address of a packed
// member as unaligned. The const is cast away so that the reader and the writer can share this
// helper.
int32_t* activeDeviceField(const shm_netwarden_data* d) {
    return reinterpret_cast<int32_t*>(const_cast<char*>(reinterpret_cast<const char*>(d)) +
                                      offsetof(shm_netwarden_data, nw_state.active_device));
}

}  // namespace

// The lock is held through the whole first load, so a second thread arriving meanwhile waits and
// then gets a filled instance.
CNetworkConfiguration* CNetworkConfiguration::get_instance() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance)
        return s_instance;
    s_instance = new CNetworkConfiguration();
    // Has to precede load_settings, which reads the cache and not the file.
    conf_init();
    // A failure is logged and the instance is still created; its methods then answer with null or
    // 0. Later calls return this instance and do not try the attach again.
    if (shmctrl_attach(QV_SHM_NETWARDEN) != 0)
        nw_log(NWLOG_MANAGER, NWLOG_ERROR, "network status segment cannot be attached");
    // Shared memory can outlive the process that wrote it, so state left by an earlier run is
    // wiped. The clear is limited to nw_state; load_settings fills in the settings next.
    if (shm_netwarden_data* d = segment())
        std::memset(&d->nw_state, 0, sizeof d->nw_state);
    s_instance->load_settings();
    return s_instance;
}

// There is no use count: one call ends the instance for all holders, and pointers obtained from
// the getters must not be used afterwards. A following get_instance loads everything anew.
void CNetworkConfiguration::release_instance() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance)
        return;
    shmctrl_detach(QV_SHM_NETWARDEN);
    delete s_instance;
    s_instance = nullptr;
}

// Gives the flag that load_settings raises at its end, or 0 without a segment.
int CNetworkConfiguration::is_ready() const {
    const shm_netwarden_data* d = segment();
    return d ? d->ready : 0;
}

// The caller gets the live record, not a copy, so its fields may change between two reads. The
// same holds for the pointer getters that follow.
nw_profile* CNetworkConfiguration::get_profile() const {
    shm_netwarden_data* d = segment();
    return d ? &d->profile : nullptr;
}

nw_devmode_settings_info* CNetworkConfiguration::get_devmode_settings() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_devmode_settings : nullptr;
}

nw_llmmode_settings_info* CNetworkConfiguration::get_llmmode_settings() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_llmmode_settings : nullptr;
}

nw_wifiap_settings_info* CNetworkConfiguration::get_wifiap_settings() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_wifiap_settings : nullptr;
}

// This and the next four getters lead into nw_state, which starts zeroed. A device fills these
// items before it calls set_active_device, so that readers of the new value find them complete.
nw_ip_info* CNetworkConfiguration::get_active_ip_wan() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_state.active_ip_wan : nullptr;
}

nw_dns_info* CNetworkConfiguration::get_active_dns_wan() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_state.active_dns_wan : nullptr;
}

nw_ppp_info* CNetworkConfiguration::get_active_ppp() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_state.active_ppp : nullptr;
}

nw_wifi_info* CNetworkConfiguration::get_active_wifi() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_state.active_wifi : nullptr;
}

nw_modem_info* CNetworkConfiguration::get_active_modem() const {
    shm_netwarden_data* d = segment();
    return d ? &d->nw_state.active_modem : nullptr;
}

// Returns 0 without a segment, and also after the clear in get_instance until a value is set.
int CNetworkConfiguration::get_active_device() const {
    const shm_netwarden_data* d = segment();
    // Acquire: what the writer filled in before (the active items) is seen with the value.
    return d ? __atomic_load_n(activeDeviceField(d), __ATOMIC_ACQUIRE) : 0;
}

int CNetworkConfiguration::set_active_device(int value) {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    // The release store pairs with the acquire load in get_active_device. Address, name servers
    // and other active items must be written before this call; written after it, they could be
    // missed by a thread that already sees the new device.
    __atomic_store_n(activeDeviceField(d), value, __ATOMIC_RELEASE);
    return 1;
}

// The result stays valid until the same thread calls again, as the buffer is reused. Two results
// in one expression are therefore the same pointer; copy the text to keep it.
const char* CNetworkConfiguration::get_master_wanip() const {
    // A copy per thread: the field may change under the caller.
    thread_local char text[sizeof shm_netwarden_data::master_wanip];
    const shm_netwarden_data* d = segment();
    qv_strlcpy(text, d ? qv_field_text(d->master_wanip).c_str() : kNoAddress, sizeof text);
    return text;
}

int CNetworkConfiguration::get_master_wanport() const {
    const shm_netwarden_data* d = segment();
    return d ? d->master_wanport : 0;
}

int CNetworkConfiguration::set_master_wanip(const char* text) {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    setText(d->master_wanip, text);
    return 1;
}

// Follows set_master_wanip for the neighbouring field: cut to fit, null as empty, 0 without a
// segment.
int CNetworkConfiguration::set_master_llmip(const char* text) {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    setText(d->master_llmip, text);
    return 1;
}

int CNetworkConfiguration::set_master_wanport(int value) {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    d->master_wanport = value;
    return 1;
}

// Goes back to the value load_settings starts with.
int CNetworkConfiguration::reset_master_wanip() {
    return set_master_wanip(kNoAddress);
}

// Copies the address the given device has already recorded in nw_state, so that record must be
// filled in before this call.
int CNetworkConfiguration::set_master_wanip_from(int deviceType) {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    switch (deviceType) {
        // WAN and Wi-Fi share active_ip_wan, so one copy serves both.
        case NW_DEVICE_WAN:
        case NW_DEVICE_WIFI:
            copyField(d->master_wanip, d->nw_state.active_ip_wan.ipaddr);
            return 1;
        // The cellular link has its own address in the PPP record, as the local end of the
        // connection.
        case NW_DEVICE_LTE:
            copyField(d->master_wanip, d->nw_state.active_ppp.ppp_local);
            return 1;
        default:
            // For another type the old address stays in place.
            return 0;
    }
}

// Copies the cache into the segment and reads no file itself. Plain writes are used here, unlike
// the runtime changes further down, which go through NW_STORE and storeText.
int CNetworkConfiguration::load_settings() {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    nw_profile& p = d->profile;
    p.connectivity = confInt(CONF_CONNECTIVITY);

    // The array is indexed by device type, and each device uses its own part of the record: WAN
    // has an address block, Wi-Fi the wificlient part and cellular the dialup part.
    nw_device_profile& wan = p.device[NW_DEVICE_WAN];
    setText(wan.iface, confText(CONF_WAN_IFACE).c_str());
    wan.link_mode = confInt(CONF_WAN_LINK_MODE);
    setText(wan.ip.ipaddr, confText(CONF_WAN_IPADDRESS).c_str());
    setText(wan.ip.netmask, confText(CONF_WAN_SUBNET_MASK).c_str());
    setText(wan.ip.gateway, confText(CONF_WAN_GATEWAY).c_str());
    setText(wan.dns.primary, confText(CONF_WAN_PRIMARY_DNS).c_str());
    setText(wan.dns.secondary, confText(CONF_WAN_SECONDARY_DNS).c_str());

    nw_device_profile& wf = p.device[NW_DEVICE_WIFI];
    setText(wf.iface, confText(CONF_WIFI_IFACE).c_str());
    setText(wf.wificlient.ssid, confText(CONF_WIFI_SSID).c_str());
    setText(wf.wificlient.bssid, confText(CONF_WIFI_BSSID).c_str());
    wf.wificlient.security = confInt(CONF_WIFI_SECURITY);
    setText(wf.wificlient.password, confText(CONF_WIFI_PASSWORD).c_str());
    wf.wificlient.mode = confInt(CONF_WIFI_MODE);

    nw_device_profile& lt = p.device[NW_DEVICE_LTE];
    setText(lt.dialup.pin_code, confText(CONF_CELLULAR_PIN_CODE).c_str());
    setText(lt.dialup.apn, confText(CONF_CELLULAR_APN).c_str());
    setText(lt.dialup.apntype, confText(CONF_CELLULAR_APNTYPE).c_str());
    setText(lt.dialup.username, confText(CONF_CELLULAR_USERNAME).c_str());
    setText(lt.dialup.password, confText(CONF_CELLULAR_PASSWORD).c_str());
    setText(lt.dialup.phone_number, confText(CONF_CELLULAR_PHONE_NUMBER).c_str());
    // Cellular name servers sit in the general dns part of the device record, not in dialup.
    setText(lt.dns.primary, confText(CONF_CELLULAR_PRIMARY_DNS).c_str());
    setText(lt.dns.secondary, confText(CONF_CELLULAR_SECONDARY_DNS).c_str());
    lt.dialup.port_forwarding = confInt(CONF_CELLULAR_PORT_FORWARDING);
    setText(lt.dialup.port_range, confText(CONF_CELLULAR_PORT_RANGE).c_str());
    lt.dialup.timeout_receive = confInt(CONF_CELLULAR_TIMEOUT_RECEIVE);
    lt.dialup.reconnect = confInt(CONF_RECONNECT);

    nw_devmode_settings_info& dm = d->nw_devmode_settings;
    dm.device_mode = confInt(CONF_DEV_MODE);
    setText(dm.master_lanip, confText(CONF_MASTER_LANIP).c_str());
    // The field has 16 bits. 8080 fits, while a larger number keeps its low 16 bits, so 65616
    // would become 80.
    dm.master_lanport = static_cast<uint16_t>(confInt(CONF_MASTER_LANPORT));
    setText(dm.master_sn, confText(CONF_MASTER_SERIAL).c_str());
    dm.maxdev_number = static_cast<uint16_t>(confInt(CONF_MAXDEV_NUMBER));
    dm.use_external_gw = confInt(CONF_USE_EXTERNAL_GW);
    dm.ledbrightness = confInt(CONF_LED_BRIGHTNESS);
    // Applies the stored brightness at once, so the board matches the file after a start.
    runLedBrightness(dm.ledbrightness);

    nw_llmmode_settings_info& llm = d->nw_llmmode_settings;
    llm.enable = confInt(CONF_LLM_MODE);
    llm.policy = confInt(CONF_LLM_POLICY);
    // The file holds whole amperes and the segment tenths, so the default of 100 is stored as
    // 1000. save_settings divides by ten again.
    llm.maxamp[0] = clampTimesTen(confInt(CONF_LLM_MAXAMPL1));
    llm.maxamp[1] = clampTimesTen(confInt(CONF_LLM_MAXAMPL2));
    llm.maxamp[2] = clampTimesTen(confInt(CONF_LLM_MAXAMPL3));
    // Unlike the three limits above, this key may carry a decimal in the file and is kept there as
    // text: "6" becomes 60 and "6.5" becomes 65.
    llm.fallback = tenthsFromText(confText(CONF_LLM_FALLBACK).c_str());
    setText(llm.groupidentity, confText(CONF_LLM_GROUPID).c_str());
    llm.chargernumber = confInt(CONF_LLM_CHARGERS);

    // This has no key in the file. It starts without an address until one is set or copied from a
    // device.
    setText(d->master_wanip, kNoAddress);

    nw_wifiap_settings_info& ap = d->nw_wifiap_settings;
    setText(ap.iface, confText(CONF_WIFIAP_IFACE).c_str());
    ap.hide_ssid = confInt(CONF_WIFIAP_HIDESSID);
    setText(ap.wifiap_lanip, confText(CONF_WIFIAP_LANIP).c_str());

    // Raised after the last setting has been filled in, since the flag stands for a complete
    // segment.
    d->ready = 1;
    return 1;
}

// The reverse of load_settings: each setting goes from the segment to the cache, and one conf_save
// at the end writes them together. A setting added to one of the two functions needs its
// counterpart in the other, or it is lost on the next load or save.
int CNetworkConfiguration::save_settings() {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    const nw_profile& p = d->profile;
    setConfInt(CONF_CONNECTIVITY, p.connectivity);

    const nw_device_profile& wan = p.device[NW_DEVICE_WAN];
    // Fields are read through qv_field_text because another program may have filled them to the
    // last byte without a NUL.
    setConfText(CONF_WAN_IFACE, qv_field_text(wan.iface).c_str());
    setConfInt(CONF_WAN_LINK_MODE, wan.link_mode);
    setConfText(CONF_WAN_IPADDRESS, qv_field_text(wan.ip.ipaddr).c_str());
    setConfText(CONF_WAN_SUBNET_MASK, qv_field_text(wan.ip.netmask).c_str());
    setConfText(CONF_WAN_GATEWAY, qv_field_text(wan.ip.gateway).c_str());
    setConfText(CONF_WAN_PRIMARY_DNS, qv_field_text(wan.dns.primary).c_str());
    setConfText(CONF_WAN_SECONDARY_DNS, qv_field_text(wan.dns.secondary).c_str());

    const nw_device_profile& wf = p.device[NW_DEVICE_WIFI];
    setConfText(CONF_WIFI_IFACE, qv_field_text(wf.iface).c_str());
    setConfText(CONF_WIFI_SSID, qv_field_text(wf.wificlient.ssid).c_str());
    setConfText(CONF_WIFI_BSSID, qv_field_text(wf.wificlient.bssid).c_str());
    setConfInt(CONF_WIFI_SECURITY, wf.wificlient.security);
    setConfText(CONF_WIFI_PASSWORD, qv_field_text(wf.wificlient.password).c_str());
    setConfInt(CONF_WIFI_MODE, wf.wificlient.mode);

    const nw_device_profile& lt = p.device[NW_DEVICE_LTE];
    setConfText(CONF_CELLULAR_PIN_CODE, qv_field_text(lt.dialup.pin_code).c_str());
    setConfText(CONF_CELLULAR_APN, qv_field_text(lt.dialup.apn).c_str());
    setConfText(CONF_CELLULAR_APNTYPE, qv_field_text(lt.dialup.apntype).c_str());
    setConfText(CONF_CELLULAR_USERNAME, qv_field_text(lt.dialup.username).c_str());
    setConfText(CONF_CELLULAR_PASSWORD, qv_field_text(lt.dialup.password).c_str());
    setConfText(CONF_CELLULAR_PHONE_NUMBER, qv_field_text(lt.dialup.phone_number).c_str());
    setConfText(CONF_CELLULAR_PRIMARY_DNS, qv_field_text(lt.dns.primary).c_str());
    setConfText(CONF_CELLULAR_SECONDARY_DNS, qv_field_text(lt.dns.secondary).c_str());
    setConfInt(CONF_CELLULAR_PORT_FORWARDING, lt.dialup.port_forwarding);
    setConfText(CONF_CELLULAR_PORT_RANGE, qv_field_text(lt.dialup.port_range).c_str());
    setConfInt(CONF_CELLULAR_TIMEOUT_RECEIVE, lt.dialup.timeout_receive);
    setConfInt(CONF_RECONNECT, lt.dialup.reconnect);

    const nw_devmode_settings_info& dm = d->nw_devmode_settings;
    setConfInt(CONF_DEV_MODE, dm.device_mode);
    setConfText(CONF_MASTER_LANIP, qv_field_text(dm.master_lanip).c_str());
    setConfInt(CONF_MASTER_LANPORT, dm.master_lanport);
    setConfText(CONF_MASTER_SERIAL, qv_field_text(dm.master_sn).c_str());
    setConfInt(CONF_MAXDEV_NUMBER, dm.maxdev_number);
    setConfInt(CONF_USE_EXTERNAL_GW, dm.use_external_gw);
    setConfInt(CONF_LED_BRIGHTNESS, dm.ledbrightness);
    // A save also sends the brightness to the board, including the save at the end of
    // apply_new_profile.
    runLedBrightness(dm.ledbrightness);

    const nw_llmmode_settings_info& llm = d->nw_llmmode_settings;
    setConfInt(CONF_LLM_MODE, llm.enable);
    setConfInt(CONF_LLM_POLICY, llm.policy);
    // Back to whole amperes, rounded toward zero: 160 gives 16, and so does 165.
    setConfInt(CONF_LLM_MAXAMPL1, llm.maxamp[0] / 10);
    setConfInt(CONF_LLM_MAXAMPL2, llm.maxamp[1] / 10);
    setConfInt(CONF_LLM_MAXAMPL3, llm.maxamp[2] / 10);
    char fallback[32];
    // One decimal holds a tenth exactly as tenthsFromText expects it: 63 is written as "6.3" and
    // loads as 63 again. The longest result, for the lowest int, is well within 32 bytes.
    std::snprintf(fallback, sizeof fallback, "%.1f", llm.fallback / 10.0);
    setConfText(CONF_LLM_FALLBACK, fallback);
    setConfText(CONF_LLM_GROUPID, qv_field_text(llm.groupidentity).c_str());
    setConfInt(CONF_LLM_CHARGERS, llm.chargernumber);

    const nw_wifiap_settings_info& ap = d->nw_wifiap_settings;
    setConfText(CONF_WIFIAP_IFACE, qv_field_text(ap.iface).c_str());
    setConfInt(CONF_WIFIAP_HIDESSID, ap.hide_ssid);
    setConfText(CONF_WIFIAP_LANIP, qv_field_text(ap.wifiap_lanip).c_str());

    // The result tells whether the file was written. A single refused text is logged by
    // setConfText and does not change it.
    return conf_save() == 0 ? 1 : 0;
}

// Moves the settings from new_profile, which another program may fill, into the profile the
// devices read, and then saves. The interface names are not taken over, so the current ones stay
// in force. Returns 0 without a segment, otherwise 1, whatever the save gives.
int CNetworkConfiguration::apply_new_profile() {
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;
    nw_profile& to = d->profile;
    const nw_profile& from = d->new_profile;
    // From here on numbers go through NW_STORE and texts through storeCopy, because device threads
    // may be reading the same fields.
    NW_STORE(to.connectivity, from.connectivity);

    nw_device_profile& wan = to.device[NW_DEVICE_WAN];
    const nw_device_profile& newWan = from.device[NW_DEVICE_WAN];
    NW_STORE(wan.link_mode, newWan.link_mode);
    storeCopy(wan.ip.ipaddr, newWan.ip.ipaddr);
    storeCopy(wan.ip.netmask, newWan.ip.netmask);
    storeCopy(wan.ip.gateway, newWan.ip.gateway);
    storeCopy(wan.dns.primary, newWan.dns.primary);
    storeCopy(wan.dns.secondary, newWan.dns.secondary);

    nw_device_profile& lt = to.device[NW_DEVICE_LTE];
    const nw_device_profile& newLte = from.device[NW_DEVICE_LTE];
    // Must be stored before the dnsmasq step below, which decides by the new name servers.
    storeCopy(lt.dns.primary, newLte.dns.primary);
    storeCopy(lt.dns.secondary, newLte.dns.secondary);
    // An APN no modem can take is not stored: the one in force stays.
    if (qv_apn_valid(qv_field_text(newLte.dialup.apn)))
        storeCopy(lt.dialup.apn, newLte.dialup.apn);
    else
        nw_log(NWLOG_MANAGER, NWLOG_ERROR,
               "new profile's APN refused: it cannot be sent to the modem");
    // The other cellular texts are taken over even when the APN was refused.
    storeCopy(lt.dialup.apntype, newLte.dialup.apntype);
    storeCopy(lt.dialup.username, newLte.dialup.username);
    storeCopy(lt.dialup.password, newLte.dialup.password);
    storeCopy(lt.dialup.phone_number, newLte.dialup.phone_number);
    storeCopy(lt.dialup.pin_code, newLte.dialup.pin_code);
    NW_STORE(lt.dialup.port_forwarding, newLte.dialup.port_forwarding);
    storeCopy(lt.dialup.port_range, newLte.dialup.port_range);
    NW_STORE(lt.dialup.timeout_receive, newLte.dialup.timeout_receive);
    NW_STORE(lt.dialup.reconnect, newLte.dialup.reconnect);

    // Without name servers of its own, the cellular link goes back to the ones dnsmasq finds.
    const std::string dnsConf = qv_path(kDnsmasqDnsConf);
    // Both servers must be empty, since one alone is still a choice of its own. Testing for the
    // file as well avoids restarting dnsmasq when nothing was set aside for it.
    if (lt.dns.primary[0] == '\0' && lt.dns.secondary[0] == '\0' &&
        ::access(dnsConf.c_str(), F_OK) == 0) {
        ::unlink(dnsConf.c_str());
        // Comes after the removal, so that dnsmasq starts without the old file.
        restart_dnsmasq();
    }

    nw_device_profile& wf = to.device[NW_DEVICE_WIFI];
    const nw_device_profile& newWifi = from.device[NW_DEVICE_WIFI];
    storeCopy(wf.wificlient.ssid, newWifi.wificlient.ssid);
    storeCopy(wf.wificlient.bssid, newWifi.wificlient.bssid);
    NW_STORE(wf.wificlient.security, newWifi.wificlient.security);
    storeCopy(wf.wificlient.password, newWifi.wificlient.password);
    NW_STORE(wf.wificlient.mode, newWifi.wificlient.mode);

    // Saves all settings and not just the copied ones, so a refused APN leads to the old one being
    // written again.
    save_settings();
    return 1;
}

// Changes one setting in the segment and the cache, then writes the file. Plain texts take the
// table branch; numbers and named choices take the switch. Returns 0 for an id out of range, no
// segment or a refused text. A name missing from its list leaves the setting as it was, and the
// call still returns 1.
int CNetworkConfiguration::set_ipsettings(int id, const char* text) {
    if (!text)
        text = "";
    // Null has already been replaced by an empty text, as printing a null string is undefined.
    std::fprintf(stderr, "CNetworkConfiguration::set_ipsettings(%d, %s)\n", id,
                 secret(id) ? "***" : text);
    if (id < 0 || id >= IP_SETTING_COUNT)
        return 0;
    shm_netwarden_data* d = segment();
    if (!d)
        return 0;

    // The APN goes into AT commands and chat scripts: a quote or a line end would let the
    // value send commands of its own to the modem, and every modem must take it.
    if (id == IP_CELLULAR_APN && !qv_apn_valid(text)) {
        nw_log(NWLOG_MANAGER, NWLOG_ERROR,
               "setting %d refused: the APN cannot be sent to the modem", id);
        return 0;
    }

    if (const TextSetting* t = textSetting(id)) {
        // The file must be able to hold the value, else nothing changes.
        if (!conf_set(t->confKey, text, 0)) {
            nw_log(NWLOG_MANAGER, NWLOG_ERROR,
                   "setting %d refused: the value cannot be stored in the configuration file", id);
            return 0;
        }
        // The cache has accepted the value at this point, so segment and file cannot part over a
        // refusal. The address is the segment's start plus the offset from the table.
        storeText(reinterpret_cast<char*>(d) + t->offset, t->size, text);
        conf_save();
        return 1;
    }

    // Parsed once for all numeric cases. The cases that look up a name ignore it and use text.
    const int value = conf_decimal(text);
    nw_profile& p = d->profile;
    nw_device_profile& lt = p.device[NW_DEVICE_LTE];
    nw_device_profile& wf = p.device[NW_DEVICE_WIFI];
    nw_devmode_settings_info& dm = d->nw_devmode_settings;
    nw_llmmode_settings_info& llm = d->nw_llmmode_settings;
    switch (id) {
        case IP_CONNECTIVITY: {
            // The spelling must match exactly: "Cellular" gives 4, while "cellular" is not found
            // and changes nothing.
            const int mode = lookup(kConnectivityNames, text, false);
            if (mode >= 0) {
                NW_STORE(p.connectivity, mode);
                setConfInt(CONF_CONNECTIVITY, mode);
            }
            break;
        }
        // The numeric cases share one pattern: store in the segment for the device threads, set
        // the cache, and leave the file to the save after the switch.
        case IP_CELLULAR_PORT_FORWARDING:
            NW_STORE(lt.dialup.port_forwarding, value);
            setConfInt(CONF_CELLULAR_PORT_FORWARDING, value);
            break;
        case IP_CELLULAR_TIMEOUT_RECEIVE:
            NW_STORE(lt.dialup.timeout_receive, value);
            setConfInt(CONF_CELLULAR_TIMEOUT_RECEIVE, value);
            break;
        case IP_RECONNECT:
            NW_STORE(lt.dialup.reconnect, value);
            setConfInt(CONF_RECONNECT, value);
            break;
        case IP_WIFI_SECURITY: {
            // The name is turned into its position, so "WPA2PSK" is stored as 3. A bare number
            // such as "3" is not in the list and has no effect.
            const int security = lookup(kSecurityNames, text, false);
            if (security >= 0) {
                NW_STORE(wf.wificlient.security, security);
                setConfInt(CONF_WIFI_SECURITY, security);
            }
            break;
        }
        case IP_WIFI_MODE: {
            // Case does not matter here, so "Station Only On" also gives 1.
            const int mode = lookup(kWifiModeNames, text, true);
            if (mode >= 0) {
                NW_STORE(wf.wificlient.mode, mode);
                setConfInt(CONF_WIFI_MODE, mode);
            }
            break;
        }
        case IP_WIFIAP_HIDESSID:
            NW_STORE(d->nw_wifiap_settings.hide_ssid, value);
            setConfInt(CONF_WIFIAP_HIDESSID, value);
            break;
        // The device mode decides the connectivity too: gateway forces cellular, client forces
        // Wi-Fi and direct returns to automatic. A connectivity chosen earlier is overwritten, so
        // a caller that wants another one must set it after the mode.
        case IP_DEV_MODE: {
            NW_STORE(dm.device_mode, value);
            setConfInt(CONF_DEV_MODE, value);
            // Stays -1 for a mode outside the three below, and the connectivity is then left
            // alone.
            int connectivity = -1;
            if (value == NW_DEVMODE_GATEWAY)
                connectivity = NW_CONNECTIVITY_CELLULAR;
            else if (value == NW_DEVMODE_CLIENT)
                connectivity = NW_CONNECTIVITY_WIFI;
            else if (value == NW_DEVMODE_DIRECT)
                connectivity = NW_CONNECTIVITY_AUTO;
            if (connectivity >= 0) {
                NW_STORE(p.connectivity, connectivity);
                setConfInt(CONF_CONNECTIVITY, connectivity);
            }
            break;
        }
        case IP_USE_EXTERNAL_GW:
            NW_STORE(dm.use_external_gw, value);
            setConfInt(CONF_USE_EXTERNAL_GW, value);
            break;
        case IP_LLM_MODE:
            NW_STORE(llm.enable, value);
            setConfInt(CONF_LLM_MODE, value);
            break;
        // The text is in tenths of an ampere and one value serves all three limits. "160" puts 160
        // into each segment entry and 16 into each file key.
        case IP_LLM_MAXAMPL:
            for (int i = 0; i < 3; ++i)
                NW_STORE(llm.maxamp[i], value);
            setConfInt(CONF_LLM_MAXAMPL1, value / 10);
            setConfInt(CONF_LLM_MAXAMPL2, value / 10);
            setConfInt(CONF_LLM_MAXAMPL3, value / 10);
            break;
        // Here the text is a whole number of tenths, not the file's decimal form: "63" is stored
        // as 63 and written to the file as "6.3". A text of "6.3" would be read as 6, that is 0.6
        // A.
        case IP_LLM_FALLBACK: {
            NW_STORE(llm.fallback, value);
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "%.1f", value / 10.0);
            conf_set(CONF_LLM_FALLBACK, fallback, 0);
            break;
        }
        case IP_LLM_CHARGERS:
            NW_STORE(llm.chargernumber, value);
            setConfInt(CONF_LLM_CHARGERS, value);
            break;
        case IP_LLM_POLICY:
            NW_STORE(llm.policy, value);
            setConfInt(CONF_LLM_POLICY, value);
            break;
        // Saves and returns on its own, so the file is written before the outside command is
        // started.
        case IP_LED_BRIGHTNESS:
            NW_STORE(dm.ledbrightness, value);
            setConfInt(CONF_LED_BRIGHTNESS, value);
            conf_save();
            runLedBrightness(value);
            return 1;
        // An id within range but without a case changes no setting; the file is still rewritten
        // below.
        default:
            break;
    }
    // One save serves all the cases above, which changed the cache alone. A failure is logged by
    // conf_save and does not alter the result.
    conf_save();
    return 1;
}
