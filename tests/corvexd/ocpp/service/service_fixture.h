// A service object on the property database of a sandbox root. With a device side, the
// facade's device service is a DeviceDouble, so that the device calls of the appliers can
// be read back; without one, the service has no facade.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "chargepointservice.h"
#include "device_double.h"
#include "ocppservicev16.h"
#include "protocolservice.h"
#include "qt_test_app.h"
#include "qv_root.h"
#include "recording_protocol.h"
#include "sandbox.h"

// Runs a query on a connection of the test's own; each row's columns joined by "|".
inline std::vector<std::string> query(const char* file, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(qv_path(file).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const unsigned char* text = sqlite3_column_text(statement, i);
                    row += (i ? "|" : "") +
                           std::string(text ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(row);
            }
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}


class ServiceFixture : public SandboxTest {
protected:
    void TearDown() override {
        service.reset();
        delete facade;
        facade = nullptr;
        ProtocolService::setImplementationFactory(nullptr);
    }

    void makeService(bool withDevice) {
        if (withDevice) {
            ProtocolService::setImplementationFactory(RecordingProtocol::factory);
            facade = new ChargePointService(PROTOCOL_OCPP16J, 1, nullptr);
            device = new DeviceDouble;
            if (prepareDevice)
                prepareDevice(*device);
            facade->replaceDeviceService(device);
        }
        service = std::make_unique<OCPPServiceV16>(PROTOCOL_OCPP16J, 1, facade);
    }

    int row(int table, const char* name) {
        return service->configuration().database()->name2key(table, name);
    }
    std::string text(int table, const char* name) {
        return service->configuration().text(table, name);
    }
    std::string stored(int table, const char* name) {
        char value[1025] = {};
        service->configuration().database()->get_value_by_key(table, row(table, name), value,
                                                              sizeof value);
        return value;
    }
    // Writes a value at once, as the property-store command does.
    void store(int table, const char* name, const char* value) {
        ASSERT_EQ(service->setPropertyInfo(static_cast<DataBasePropertyTable_v16>(table),
                                           row(table, name), value),
                  OCPP_ERROR_v16::NONE)
            << name;
    }
    // Waits until the held text is expected (stores run on the service thread).
    bool waitForText(int table, const char* name, const std::string& expected) {
        return processEventsUntil([&] { return text(table, name) == expected; }, 10000);
    }

    // Returns once the service thread has run what was posted to it before, and this thread
    // what the service thread handed it meanwhile (its timers start and stop here).
    void fenceServiceThread() {
        const std::string mark = "fence-" + std::to_string(++serviceFences_);
        service->postChargeConfiguration(DATABASE_PROPERTY_TABLE_DYNAMIC,
                                         row(DATABASE_PROPERTY_TABLE_DYNAMIC, "FirmwareStatus"),
                                         mark.c_str());
        ASSERT_TRUE(processEventsUntil(
            [&] { return text(DATABASE_PROPERTY_TABLE_DYNAMIC, "FirmwareStatus") == mark; },
            30000));
        // Handed over before the mark was written, so waiting here now.
        QCoreApplication::processEvents();
    }

    ChargePointService* facade = nullptr;
    DeviceDouble* device = nullptr;  // owned by the facade
    // Sets up each new device double before the service sees it.
    std::function<void(DeviceDouble&)> prepareDevice;
    std::unique_ptr<OCPPServiceV16> service;
    int serviceFences_ = 0;
};

constexpr int kParameterTable = DATABASE_PROPERTY_TABLE_PARAMETER;
constexpr int kStaticTable = DATABASE_PROPERTY_TABLE_STATIC;
constexpr int kDynamicTable = DATABASE_PROPERTY_TABLE_DYNAMIC;
constexpr int kMeasurementsTable = DATABASE_PROPERTY_TABLE_MEASUREMENTS;
constexpr int kConfigurationTable = DATABASE_PROPERTY_TABLE_CONFIGURATION;
