/*
 * Finds the board's serial device, opens it and switches the line to raw mode. The three steps are
 * separate calls: the path goes into the open, the descriptor into the setup. The caller owns that
 * descriptor and has to close it, also when the setup fails.
 */
#include "board_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "qv_root.h"

std::string board_port_path() {
    int port = 0;
    if (FILE* f = std::fopen(qv_path("/sys/devices/virtual/tty/console/active").c_str(), "r")) {
        char line[30] = "";
        if (std::fgets(line, sizeof line, f)) {
            line[std::strcspn(line, "\n")] = '\0';
            if (std::strcmp(line, "ttyS0") == 0)
                port = 2;
        }
        std::fclose(f);
    }
    return qv_path("/dev/ttyS" + std::to_string(port));
}

int board_port_open(const std::string& path, int access) {
    // O_NONBLOCK keeps the open from waiting for a carrier, since CLOCAL is not set until the
    // setup; it is cleared again below.
    const int fd = ::open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

PortSetup board_port_setup(int fd) {
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return PortSetup::AttributesUnreadable;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
    // With both at 0 a read returns at once with what is queued, or 0 bytes, even on a blocking
    // descriptor.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0)
        return PortSetup::NotApplied;
    ::tcflush(fd, TCIOFLUSH);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return PortSetup::NotApplied;
    return PortSetup::Done;
}
