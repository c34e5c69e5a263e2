// IPv4 interface state through socket ioctls, the default gateway from /proc/net/route,
// the name servers of the board's dnsmasq and one run of the DHCP client. No state; no
// helper logs. The ioctls act in the calling thread's network namespace. Any thread may
// call; the DHCP and dnsmasq helpers block while their program runs.
#pragma once

#include <cstddef>

// Board paths of the name-server files.
inline constexpr const char kDnsmasqDnsConf[] = "/tmp/dnsmasq.d/dns.conf";
inline constexpr const char kResolvConfAuto[] = "/tmp/resolv.conf.auto";

// Interface names are cut to 15 characters. 0, or -1 on error.
// What the kernel takes as an interface name: it may become part of a path (pid files,
// /sys/class/net folders).
bool if_name_valid(const char* name);

int if_get_flags(const char* name, short* flags);
// ORs flags into the interface's flags.
int if_set_flags(const char* name, short flags);
// Raises IFF_UP and IFF_RUNNING, sets the address, then the netmask; -1 also when a text
// is not a dotted-decimal address.
int if_set_address(const char* name, const char* address, const char* netmask);
// Address texts are written into 16-byte buffers. A down interface gives 0 and leaves the
// buffer as it was.
int if_get_address(const char* name, char* text);
int if_get_peer_address(const char* name, char* text);
int if_get_netmask(const char* name, char* text);
// Add: 0 (also when the route exists) or minus the error number. Delete: 0 or -1.
int route_change(bool add, const char* name, const char* destination, const char* gateway,
                 const char* netmask);
// text (16 bytes) is cleared, then holds the gateway of the last route of an interface
// whose name begins with name and whose destination and mask begin with the texts given;
// 0, or -1 when /proc/net/route cannot be read.
int get_default_gateway(const char* name, const char* destination, const char* netmask, char* text);

// Writes dns.conf with the non-empty values (null or "" is not given) and restarts
// dnsmasq. -1 when neither is given, a value holds blanks or control characters, or the
// file cannot be written; dnsmasq is restarted in every case.
int write_dns_conf(const char* primary, const char* secondary);
// Outputs are 16-byte buffers; values are cut to 15 characters. An output without a value
// in the file stays as it was. 0, or -1 when the file is missing.
int read_dns_conf(char* primary, char* secondary);
// fromDnsConf: as read_dns_conf; else the "nameserver" lines of resolv.conf.auto.
int read_name_servers(bool fromDnsConf, char* primary, char* secondary);

// Runs /sbin/udhcpc once in the foreground on the interface, its output in
// /tmp/udhcpc.log. 1 with reason 0 when a lease was obtained; else 0 with reason 11 (no
// lease, a client killed at its bound of 60 s, or a name that is no interface name) or 9
// (the log cannot be opened).
int run_dhcp_client(const char* name, int* reason);
// Ends every running udhcpc (killall, bounded at 30 s).
void stop_dhcp_client();
// Runs "/etc/init.d/dnsmasq restart", bounded at 30 s; 0 when it succeeded, else -1.
int restart_dnsmasq();
