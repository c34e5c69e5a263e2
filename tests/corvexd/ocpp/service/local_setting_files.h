// The station's local setting files that a full restore of the defaults removes, and the
// meter's stored total that the quality-check configuration removes first.
#pragma once

inline const char* const kLocalSettingFiles[] = {
    "/mnt/config/qv/config/sysctl.conf",
    "/mnt/config/qv/config/dialer/lte-connect-chat",
    "/mnt/config/qv/config/dialer/lte-disconnect-chat",
    "/mnt/config/qv/etc/Netwarden.conf",
    "/mnt/config/qv/etc/group.conf",
    "/mnt/config/qv/etc/totalcharging",
    "/mnt/config/qv/etc/totalmeter",
};

inline constexpr const char* kMeterFile = "/mnt/config/qv/etc/BuiltInMeterValue";
