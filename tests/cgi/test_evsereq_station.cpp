// evsereq-cgi's unitreport action against a whole station: corvexd with boardlinkd
// simulating the board and the strict central system, the request coming through lighttpd.
// The page carries corvexd's own device-state report.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lighttpd_server.h"
#include "vehicle_station_e2e.h"

namespace {

class EvsereqStationTest : public VehicleStationEndToEnd {
protected:
    void SetUp() override {
        VehicleStationEndToEnd::SetUp();
        // A failed ASSERT in the base class leaves only its own SetUp, so this one has to stop by
        // itself.
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/unitreport", testProgram("unitreport"));
        writeWebSessions(root, {{"127.0.0.1"}});
        server = std::make_unique<CgiWebServer>(root, CgiWebServer::Options{kTimeScale, "", true});
        server->addProgram("evsereq-cgi", testProgram("evsereq-cgi"));
        ASSERT_TRUE(server->start()) << server->error();
    }
    void TearDown() override {
        server.reset();
        VehicleStationEndToEnd::TearDown();
    }
    std::unique_ptr<CgiWebServer> server;
};

TEST_F(EvsereqStationTest, UnitreportActionShowsCorvexdsReport) {
    boot();
    ASSERT_FALSE(HasFatalFailure());
    const HttpAnswer a =
        server->post("evsereq-cgi", "{\"req\":\"evsereq\",\"action\":4}", 2 * kWaitMs);
    ASSERT_TRUE(a.received) << a.error << server->log();
    EXPECT_EQ(a.body, "{ \"code\": 1000 }");

    const std::string page = root.readFile("/www/~tmpDisplay.htm");
    const std::string head =
        "<html><body><p><H2>unitreport</H2><p><pre>\nunitreport:\nDevice Service Report:\n";
    EXPECT_EQ(page.rfind(head, 0), 0u) << page;
    const std::string closing = "</pre></body></html>\n";
    // On a page shorter than the closing tags the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GT(page.size(), closing.size());
    EXPECT_EQ(page.substr(page.size() - closing.size()), closing);
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(page);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }();
    // Whole lines are compared, leading tab included, in no set order.
    for (const char* expected :
         {"Protocol Service is OCPP 1.6J(1)", "\tregistrationStatus is ACCEPTED(0)",
          "\tcharge_point_status is AVAILABLE(1)",
          "NetworkLinkData:", "\tactiveDevice is ETHERNET(1)"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n"
                                                                                << page;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "corvexd no response"), 0) << page;
}

}  // namespace
