// netwarden's log, "/mnt/config/qv/log/Netwarden.log", written by every thread.
#pragma once

enum NwLogTag {
    NWLOG_INIT = 0,
    NWLOG_SIGNAL = 1,
    NWLOG_MANAGER = 2,
    NWLOG_DEVICE = 3,
    NWLOG_ETHER = 4,
    NWLOG_LTE = 5,
    NWLOG_WIFI = 6,
    NWLOG_GPS = 7,
};

enum NwLogLevel {
    NWLOG_EMERG = 0,
    NWLOG_ALERT = 1,
    NWLOG_CRIT = 2,
    NWLOG_ERROR = 3,
    NWLOG_WARN = 4,
    NWLOG_NOTICE = 5,
    NWLOG_INFO = 6,
    NWLOG_DEBUG = 7,
};

// Writes one time-stamped line; a level of 8 or more writes nothing.
void nw_log(int tag, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
