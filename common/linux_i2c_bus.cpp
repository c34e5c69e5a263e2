#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "i2c_bus.h"
#include "qv_root.h"

namespace {

int smbusAccess(int fd, uint8_t readWrite, uint8_t command, i2c_smbus_data* data) {
    i2c_smbus_ioctl_data args;
    args.read_write = readWrite;
    args.command = command;
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = data;
    return ::ioctl(fd, I2C_SMBUS, &args);
}

}  // namespace

LinuxI2cBus::~LinuxI2cBus() {
    close();
}

int LinuxI2cBus::open(const std::string& board_path) {
    close();
    fd_ = ::open(qv_path(board_path).c_str(), O_RDWR | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int LinuxI2cBus::selectAddress(int address) {
    return ::ioctl(fd_, I2C_SLAVE, address) < 0 ? errno : 0;
}

int LinuxI2cBus::readByte(uint8_t reg) {
    i2c_smbus_data data;
    if (smbusAccess(fd_, I2C_SMBUS_READ, reg, &data) < 0)
        return -1;
    return data.byte;
}

int LinuxI2cBus::writeByte(uint8_t reg, uint8_t value) {
    i2c_smbus_data data;
    data.byte = value;
    return smbusAccess(fd_, I2C_SMBUS_WRITE, reg, &data) < 0 ? -1 : 0;
}

int LinuxI2cBus::write(const uint8_t* data, size_t length) {
    const ssize_t written = ::write(fd_, data, length);
    return written == static_cast<ssize_t>(length) ? 0 : -1;
}

void LinuxI2cBus::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
