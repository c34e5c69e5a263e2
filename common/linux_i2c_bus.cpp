/*
 * Carries register and plain write transfers to an I2C device, or records them as text lines when
 * running in a sandbox. open chooses between the two and recording_ keeps the choice until close,
 * so the other methods branch on it. open must come first, then selectAddress, since the transfers
 * carry no address of their own.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

#include "i2c_bus.h"
#include "qv_root.h"

namespace {

int smbusAccess(int fd, uint8_t readWrite, uint8_t command, i2c_smbus_data* data) {
    i2c_smbus_ioctl_data args;
    args.read_write = readWrite;
    args.command = command;
    args.size = I2C_SMBUS_BYTE_DATA;
    // The kernel fills this union on a read and takes the byte from it on a write.
    args.data = data;
    return ::ioctl(fd, I2C_SMBUS, &args);
}

// The stand-in file: the path itself must be a regular file (no link out of the root).
int openStandIn(const std::string& path, int* fd) {
    struct stat st;
    // lstat looks at a link itself, not its target, so a link is answered with ENODEV.
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return ENODEV;
    *fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0)
        return errno;
    // The path could have been replaced between lstat and open, so the type is checked again on
    // the descriptor actually held.
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(*fd);
        *fd = -1;
        return ENODEV;
    }
    return 0;
}

// One whole line in one append: 0, or the errno of the failure.
int recordLine(int fd, std::string line) {
    if (fd < 0)
        return EBADF;
    line += '\n';
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size()))
        return 0;
    // A short write sets no errno, so it is reported as EIO.
    return written < 0 ? errno : EIO;
}

std::string writeLine(const uint8_t* data, size_t length) {
    std::string line = "write";
    // Room for a blank, two hex digits and the terminator: byte 0x0c adds " 0c".
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        line += hex;
    }
    return line;
}

}  // namespace

LinuxI2cBus::~LinuxI2cBus() {
    close();
}

int LinuxI2cBus::open(const std::string& board_path) {
    // Drops any earlier descriptor and recording mode, so an object can be opened repeatedly
    // without leaking.
    close();
    const std::string path = qv_path(board_path);
    if (qv_sandboxed()) {
        const int error = openStandIn(path, &fd_);
        recording_ = error == 0;
        return error;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int LinuxI2cBus::selectAddress(int address) {
    if (recording_) {
        // The kernel takes 7-bit addresses only without I2C_TENBIT.
        if (address < 0 || address > 0x7F)
            return EINVAL;
        char line[16];
        std::snprintf(line, sizeof line, "addr %02x", address);
        return recordLine(fd_, line);
    }
    return ::ioctl(fd_, I2C_SLAVE, address) < 0 ? errno : 0;
}

int LinuxI2cBus::readByte(uint8_t reg) {
    if (recording_)
        return -1;
    i2c_smbus_data data;
    if (smbusAccess(fd_, I2C_SMBUS_READ, reg, &data) < 0)
        return -1;
    // The byte is unsigned, so results are 0 to 255 and cannot be mistaken for the -1 of a
    // failure.
    return data.byte;
}

int LinuxI2cBus::writeByte(uint8_t reg, uint8_t value) {
    if (recording_) {
        // The register goes first, as on the wire: register 0x00 with value 0x0c is recorded as
        // "write 00 0c".
        const uint8_t bytes[2] = {reg, value};
        return recordLine(fd_, writeLine(bytes, sizeof bytes)) == 0 ? 0 : -1;
    }
    i2c_smbus_data data;
    data.byte = value;
    return smbusAccess(fd_, I2C_SMBUS_WRITE, reg, &data) < 0 ? -1 : 0;
}

int LinuxI2cBus::write(const uint8_t* data, size_t length) {
    if (recording_)
        return recordLine(fd_, writeLine(data, length)) == 0 ? 0 : -1;
    const ssize_t written = ::write(fd_, data, length);
    // A partial transfer counts as a failure; the remainder is not sent, as that would be a second
    // transfer.
    return written == static_cast<ssize_t>(length) ? 0 : -1;
}

void LinuxI2cBus::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting both fields makes a repeated close harmless, including the one from the
    // destructor.
    fd_ = -1;
    recording_ = false;
}
