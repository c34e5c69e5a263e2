// Access to one device on an I2C bus: register access through SMBus byte-data
// transfers, and plain write transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class I2cBus {
public:
    virtual ~I2cBus() = default;
    // 0, or the errno of the failure.
    virtual int open(const std::string& board_path) = 0;
    virtual int selectAddress(int address) = 0;
    // The byte read, or -1 when the transfer failed.
    virtual int readByte(uint8_t reg) = 0;
    // 0, or -1 when the transfer failed.
    virtual int writeByte(uint8_t reg, uint8_t value) = 0;
    // One write transfer of length bytes to the selected address: 0, or -1 when it
    // failed. Devices without plain transfers answer -1.
    virtual int write(const uint8_t* data, size_t length) {
        (void)data;
        (void)length;
        return -1;
    }
    virtual void close() = 0;
};

// The Linux I2C character device (I2C_SLAVE and I2C_SMBUS ioctls); the device path is
// a board path. In a sandbox root only a regular file at that path is a bus: it stands
// in for the device and records, one line each, the selected address ("addr 3c") and
// every write transfer ("write 00 0c"; an SMBus byte write as its two bytes); reads
// fail. Anything else there is no device, and a missing file a missing device.
class LinuxI2cBus : public I2cBus {
public:
    ~LinuxI2cBus() override;
    int open(const std::string& board_path) override;
    int selectAddress(int address) override;
    int readByte(uint8_t reg) override;
    int writeByte(uint8_t reg, uint8_t value) override;
    int write(const uint8_t* data, size_t length) override;
    void close() override;

private:
    int fd_ = -1;
    bool recording_ = false;  // fd_ is the sandbox's stand-in file
};
