// unitreport against a whole station: corvexd with boardlinkd simulating the board and the
// strict central system. The report it prints is corvexd's own, device lines and the OCPP
// service's lines.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_process.h"
#include "vehicle_station_e2e.h"

namespace {

class UnitreportEndToEnd : public VehicleStationEndToEnd {
protected:
    void SetUp() override {
        VehicleStationEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/unitreport", testProgram("unitreport"));
    }
    std::vector<std::string> unitreportLines() {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = 60000;
        const RunResult r = qv_run({"/usr/bin/unitreport"}, options);
        EXPECT_TRUE(r.ok()) << r.exit_code << "\n" << r.output;
        EXPECT_FALSE(r.output.empty() || r.output.back() != '\n') << r.output;
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(UnitreportEndToEnd, PrintsTheStationsDeviceStateReport) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    // Twice: the reply queue the first run leaves behind serves the second.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const std::vector<std::string> lines = unitreportLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "unitreport:");
        EXPECT_EQ(lines[1], "Device Service Report:");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Device Service Report:"), 1);
        for (const char* expected :
             {"Protocol Service is OCPP 1.6J(1)", "\tregistrationStatus is ACCEPTED(0)",
              "\tCharge Available is True", "\tcharge_point_status is AVAILABLE(1)",
              "NetworkLinkData:", "\tactiveDevice is ETHERNET(1)"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << expected << "\n"
                << joined(lines);
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("QV3 corvexd version: ", 0) == 0;
        })) << joined(lines);
    }
}

}  // namespace
