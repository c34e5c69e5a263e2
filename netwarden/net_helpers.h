// IPv4 interface state through socket ioctls, the default gateway from /proc/net/route,
// the name servers of the board's dnsmasq and one run of the DHCP client. No state; no
// helper logs.
#pragma once

#include <cstddef>

int if_get_flags(const char* name, short* flags);
int if_set_flags(const char* name, short flags);
int if_set_address(const char* name, const char* address, const char* netmask);
// Address texts are written into 16-byte buffers.
int if_get_address(const char* name, char* text);
int if_get_peer_address(const char* name, char* text);
int if_get_netmask(const char* name, char* text);
int route_change(bool add, const char* name, const char* destination, const char* gateway,
                 const char* netmask);
int get_default_gateway(const char* name, const char* destination, const char* netmask, char* text);

int write_dns_conf(const char* primary, const char* secondary);
// Outputs are 16-byte buffers.
int read_dns_conf(char* primary, char* secondary);
int read_name_servers(bool fromDnsConf, char* primary, char* secondary);

int run_dhcp_client(const char* name, int* reason);
void stop_dhcp_client();
