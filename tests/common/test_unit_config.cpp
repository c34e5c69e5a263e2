/*
 * Writes a unit configuration file into the sandbox for each case and compares the capabilities
 * read from it with the expected ones, where a missing file or an unusable value gives the
 * default.
 */
#include <gtest/gtest.h>

#include "sandbox.h"
#include "unit_config.h"

namespace {

// Each bad value falls back on its own key: "2x" is not taken as 2, and "rfid" reads as Local. The
// section name matches in either case.
TEST_F(SandboxTest, UnitCapabilitiesFromFile) {
    struct Case {
        const char* name;
        const char* file;  // null: no file
        int type;
        CardReaderSetting reader;
        int modem;
    } cases[] = {
        {"no file", nullptr, 0, CardReaderSetting::Local, 0},
        {"empty", "", 0, CardReaderSetting::Local, 0},
        {"all set", "[unit]\ncharge_point_type = 3\ncard_reader = simulated\ncellular_modem = 1\n", 3,
         CardReaderSetting::Simulated, 1},
        {"none reader", "[unit]\ncard_reader = none\n", 0, CardReaderSetting::None, 0},
        {"other section", "[other]\ncard_reader = none\n", 0, CardReaderSetting::Local, 0},
        {"bad values",
         "[unit]\ncharge_point_type = 2x\ncard_reader = rfid\ncellular_modem = 2\n", 0,
         CardReaderSetting::Local, 0},
        {"upper-case section", "[UNIT]\ncellular_modem = 1\n", 0, CardReaderSetting::Local, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the case before must not remain, or "no file" would read it.
        std::remove(root.real(kUnitConfigPath).c_str());
        if (c.file) root.writeFile(kUnitConfigPath, c.file);
        const UnitCapabilities caps = qv_unit_capabilities();
        EXPECT_EQ(caps.charge_point_type, c.type);
        EXPECT_EQ(caps.card_reader, c.reader);
        EXPECT_EQ(caps.cellular_modem, c.modem);
    }
}

}  // namespace
