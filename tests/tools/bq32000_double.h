// An I2C bus with a bq32000 on it, played in memory: sixteen registers, reads that
// can be made to fail, and a record of every write.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "i2c_bus.h"

class Bq32000Double : public I2cBus {
public:
    int open(const std::string& board_path) override {
        openedPath = board_path;
        return openError;
    }
    int selectAddress(int address) override {
        selectedAddress = address;
        return addressError;
    }
    int readByte(uint8_t reg) override {
        if (failingReads.count(reg) || reg >= 16)
            return -1;
        return registers[reg];
    }
    int writeByte(uint8_t reg, uint8_t value) override {
        writes.emplace_back(reg, value);
        if (reg < 16)
            registers[reg] = value;
        return 0;
    }
    void close() override { ++closes; }

    uint8_t registers[16] = {};
    std::set<uint8_t> failingReads;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    std::string openedPath;
    int selectedAddress = -1;
    int openError = 0;
    int addressError = 0;
    int closes = 0;
};
