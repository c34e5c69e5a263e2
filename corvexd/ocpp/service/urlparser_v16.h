// Splits a transfer or server URL into its parts; every text field is terminated.
#pragma once

struct url_data_v16 {
    char scheme[64];  // lower-cased
    char user[64];
    char password[64];
    char host[512];
    int port;         // given, else 80 for http, 21 for ftp, else 0
    char path[512];   // "/" and everything after the host part, or empty
    char base[1024];  // the URL without path
    char dir[512];    // path up to and including its last '/'
    char file[64];    // path after its last '/'
};

// 0 when parsed. 1, with the record zeroed, when the URL holds no "://", is longer than
// 2047 bytes, holds a control character, or has a part longer than its field.
int parse_url(const char* url, url_data_v16* out);
void strtolower_v16(char* text);
// True for a location the station moves files from or to: parse_url takes it, its scheme
// is ftp, ftps, sftp, http or https in any case, its host a host name, an IPv4 address or
// a bracketed IPv6 address, its port, when one is written, a number from 1 to 65535, and
// its file part (after the path's last '/') holds no ':' and does not begin with '-'.
bool is_transfer_location_v16(const char* url);
