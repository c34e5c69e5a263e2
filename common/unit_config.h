// Capability settings of the unit, read from the board file
// "/mnt/config/qv/etc/unit.conf", section "unit".
#pragma once

enum class CardReaderSetting { Local, Simulated, None };

struct UnitCapabilities {
    int charge_point_type = 0;                          // "charge_point_type", integer
    CardReaderSetting card_reader = CardReaderSetting::Local;  // "card_reader": local, simulated, none
    int cellular_modem = 0;                              // "cellular_modem": 0 or 1
};

// Reads the file at each call. A missing file or key gives the default; a value that
// is not valid gives the default and one warning line on standard error.
UnitCapabilities qv_unit_capabilities();

// The board path of the file.
extern const char* const kUnitConfigPath;
