// A whole station with the vehicle player (VehicleStationEndToEnd) and what a session leaves
// behind: the transaction queue, the board's and the station's energy counters, and the
// check of one session's StartTransaction, MeterValues and StopTransaction.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cb_inst.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_shm.h"
#include "vehicle_station_e2e.h"
#include "wait_until.h"

inline constexpr const char* kQueueFile =
    "/mnt/config/ocpp/database/ocpp16-transaction-list.sqlite3";

// The energy register among the sampled values of a meter value; NaN when absent.
inline double energyOf(const QJsonObject& meterValue) {
    for (const QJsonValue& v : meterValue.value("sampledValue").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("measurand") == "Energy.Active.Import.Register" || !o.contains("measurand"))
            return std::stod(o.value("value").toString().toStdString());
    }
    return std::nan("");
}

class SessionEndToEnd : public VehicleStationEndToEnd {
protected:
    std::string sql(const std::string& query) {
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(
            {"/usr/bin/sqlite3", "-cmd", ".timeout 5000", qv_path(kQueueFile), query}, options);
        EXPECT_TRUE(r.ok()) << query << ": " << r.output;
        return r.output;
    }
    // A value the station keeps in the dynamic table of its property database ("" when none).
    std::string dynamicValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM dynamic WHERE key = '" + key + "';");
    }
    // A card, then the vehicle: charging until the station has sent its readings. from: the
    // statuses already told.
    void chargeByCard(const std::string& card, size_t from) {
        ASSERT_TRUE(startByCard(card, from));
        ev("plug");
        ASSERT_TRUE(waitForStatus("Charging", from)) << statusText();
        chargeUntilMeterValues();
    }
    // The connector status the station last worked out, as it keeps it among its values.
    std::string connectorRecord() { return dynamicValue("chargerStatus"); }
    // The status the central system's call was answered with ("" when no answer came).
    std::string answerStatus(const std::string& action, const QJsonObject& payload) {
        const QJsonObject answer = callAndWait(action, payload);
        return text(answer.value("result").toObject().value("status"));
    }
    // A TxDefaultProfile of 16 A (id 11) on connector 0 from the central system, stored.
    void installDefaultProfile() {
        const QJsonObject schedule{
            {"chargingRateUnit", "A"},
            {"chargingSchedulePeriod", QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 16}}}}};
        ASSERT_EQ(answerStatus("SetChargingProfile",
                               {{"connectorId", 0},
                                {"csChargingProfiles",
                                 QJsonObject{{"chargingProfileId", 11},
                                             {"stackLevel", 0},
                                             {"chargingProfilePurpose", "TxDefaultProfile"},
                                             {"chargingProfileKind", "Relative"},
                                             {"chargingSchedule", schedule}}}}),
                  "Accepted");
        ASSERT_EQ(stationQuery("ocpp16-charging-profile.sqlite3",
                               "SELECT count(*) FROM charging_profile_TxDefaultProfile;"),
                  "1");
    }
    bool queueEmpty() {
        return sql("SELECT count(*) FROM transaction_list;") == "0\n" &&
               sql("SELECT count(*) FROM sampledvalue_list;") == "0\n";
    }
    // The board's energy counter in Wh, as the simulator keeps it.
    double boardEnergy() const {
        const auto r = cb_inst_snapshot(qv_shm_mapping[QV_SHM_CB_RCV].address);
        return r.measure_value.act_energy + (r.measure_value.debug6 >> 11) / 32.0;
    }
    // The station's energy register in Wh: what it has read off the board since it began,
    // kept in its file.
    double stationRegister() const {
        const std::string kept = root.readFile("/mnt/config/qv/etc/BuiltInMeterValue");
        return kept.empty() ? 0 : std::stod(kept);
    }

    // What a session's calls must show; counts and energy figures taken when it begins.
    struct Mark {
        size_t statuses, authorize, starts, meters, stops;
        double board, station;
    };
    Mark mark() const {
        return {statuses().size(),
                central->calls("Authorize").size(),
                central->calls("StartTransaction").size(),
                central->calls("MeterValues").size(),
                central->calls("StopTransaction").size(),
                boardEnergy(),
                stationRegister()};
    }

    // The transaction of a session begun at `m` and stopped since: one StartTransaction of
    // idTag, periodic MeterValues with the answer's id, one StopTransaction with reason, the
    // id and the readings at the end (with periodic ones when `readings`). meterStart and
    // meterStop are the station's register; between them lies what the board counted.
    void checkTransaction(const Mark& m, const std::string& idTag, const std::string& reason,
                          bool readings = true) {
        const std::vector<QJsonObject> starts = central->calls("StartTransaction");
        const std::vector<QJsonObject> stops = central->calls("StopTransaction");
        ASSERT_EQ(starts.size(), m.starts + 1);
        ASSERT_EQ(stops.size(), m.stops + 1);
        const QJsonObject start = starts.back();
        const QJsonObject stop = stops.back();
        EXPECT_EQ(start.value("connectorId").toInt(), 1) << compact(start);
        EXPECT_EQ(text(start.value("idTag")), idTag);
        EXPECT_FALSE(start.contains("reservationId")) << compact(start);
        const double meterStart = start.value("meterStart").toDouble();
        const double meterStop = stop.value("meterStop").toDouble();
        // The register's file may lag the register by its last increments when the session
        // begins: the start takes the register as it stands then, never less.
        EXPECT_GE(meterStart, std::floor(m.station)) << compact(start);
        // Nothing is drawn once the outlet is off: the register stands at the stop's figure.
        EXPECT_EQ(meterStop, std::floor(stationRegister())) << compact(stop);
        EXPECT_GT(meterStop, meterStart) << compact(stop);
        EXPECT_NEAR(meterStop - meterStart, boardEnergy() - m.board, 1.0) << compact(stop);

        EXPECT_EQ(stop.value("transactionId").toInt(), kTransactionId) << compact(stop);
        EXPECT_EQ(text(stop.value("reason")), reason) << compact(stop);
        const QJsonArray data = stop.value("transactionData").toArray();
        ASSERT_FALSE(data.isEmpty()) << compact(stop);
        const QJsonObject last = data.last().toObject();
        for (const QJsonValue& v : last.value("sampledValue").toArray())
            EXPECT_EQ(v.toObject().value("context"), "Transaction.End") << compact(stop);
        EXPECT_EQ(std::floor(energyOf(last)), meterStop) << compact(stop);

        // The periodic readings of the session carry the id and a register between the two.
        const std::vector<QJsonObject> meters = central->calls("MeterValues");
        std::vector<QJsonObject> periodic;
        for (size_t i = m.meters; i < meters.size(); ++i)
            if (meters[i].contains("transactionId"))
                periodic.push_back(meters[i]);
        if (readings) {
            EXPECT_FALSE(periodic.empty()) << "no MeterValues in the session";
        }
        double previous = meterStart;
        for (const QJsonObject& p : periodic) {
            EXPECT_EQ(p.value("connectorId").toInt(), 1) << compact(p);
            EXPECT_EQ(p.value("transactionId").toInt(), kTransactionId) << compact(p);
            const QJsonObject value = p.value("meterValue").toArray().first().toObject();
            for (const QJsonValue& v : value.value("sampledValue").toArray())
                EXPECT_EQ(v.toObject().value("context"), "Sample.Periodic") << compact(p);
            const double energy = energyOf(value);
            EXPECT_GE(energy, previous) << compact(p);
            EXPECT_LE(std::floor(energy), meterStop) << compact(p);
            previous = energy;
        }
        ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, 5000)) << "the queue kept rows";
    }
};
