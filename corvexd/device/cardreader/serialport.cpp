/*
 * Opening stores a descriptor in a global and saves the terminal settings found, the read and
 * write helpers work on that global, and release restores the settings and sets it back to 0. The
 * reader port and the line-mode UART follow this same cycle with separate descriptors. The
 * variants of the reader port share one descriptor but keep separate settings, and differ in
 * whether a read waits and in where errors are reported.
 */
#include "serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ctimer.h"
#include "qv_root.h"

int JMY_hComm = 0;

namespace {

struct PortSettings {
    termios saved;
    termios applied;
};

PortSettings g_e680;
PortSettings g_reyax;
PortSettings g_elatec;
PortSettings g_uart;
int g_uart_fd = 0;

cardreader_sleeper g_sleeper = nullptr;
void* g_sleeper_context = nullptr;
// Negative means no override, so each variant's own vtime applies.
int g_read_gap = -1;

// Keeps descriptor 0 free, since 0 stands for a closed port.
int openPort(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd == 0) {
        // The duplicate gets the lowest free number from 3 up, which also stays clear of standard
        // output and error. If it fails, -1 reaches the caller as an ordinary open failure.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    return fd;
}

// Messages of the REYAX and ELATEC variants: syslog on the board, standard output.
void reportLine(int priority, const char* format, int value) {
    if (!qv_sandboxed())
        syslog(priority, format, value);
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

enum class Variant { E680, Module };

void reportVariant(Variant variant, int priority, const char* text, int value) {
    if (variant == Variant::E680) {
        show_msg_rc(text, value);
    } else {
        // The text becomes part of a printf format, with "%%d" turning into the "%d" for the
        // value, so it must not contain a percent sign itself.
        char format[96];
        std::snprintf(format, sizeof format, "%s: %%d", text);
        reportLine(priority, format, value);
    }
}

int setupPort(const char* path, int speed, int vtime, int openFlags, PortSettings& settings,
              Variant variant) {
    // An open port is kept as it is: path, speed and vtime of this call have no effect.
    if (JMY_hComm != 0) {
        reportVariant(variant, LOG_INFO, "Comm port already open", JMY_hComm);
        return 1;
    }
    const int fd = openPort(path, openFlags);
    if (fd < 0) {
        reportVariant(variant, LOG_ERR, "Error on OpenComm", variant == Variant::E680 ? errno : fd);
        return 0;
    }
    // Set before the settings are read, so that after a failure below the release function still
    // finds the descriptor and can close it.
    JMY_hComm = fd;
    if (::tcgetattr(fd, &settings.saved) != 0) {
        reportVariant(variant, LOG_ERR, "Error on Get current settings", errno);
        return 0;
    }
    // Zeroed local and output flags switch off line buffering, echo and output translation, so
    // bytes pass unchanged.
    std::memset(&settings.applied, 0, sizeof settings.applied);
    settings.applied.c_iflag = IGNPAR;
    settings.applied.c_cflag = CS8 | CREAD | CLOCAL;
    // With VMIN 0 a blocking read returns as soon as something has arrived, or with 0 bytes after
    // vtime tenths of a second, 0.3 s for a vtime of 3.
    settings.applied.c_cc[VMIN] = 0;
    settings.applied.c_cc[VTIME] = static_cast<cc_t>(vtime);
    ::cfsetispeed(&settings.applied, static_cast<speed_t>(speed));
    ::cfsetospeed(&settings.applied, static_cast<speed_t>(speed));
    ::tcflush(fd, TCIFLUSH);
    if (::tcsetattr(fd, TCSANOW, &settings.applied) != 0) {
        reportVariant(variant, LOG_ERR, "Error on Setup new settings", errno);
        return 0;
    }
    return 1;
}

int releasePort(PortSettings& settings, Variant variant) {
    if (JMY_hComm == 0)
        return 1;
    ::tcflush(JMY_hComm, TCIOFLUSH);
    // A failed restore is only reported; the descriptor is closed all the same, so the port can be
    // opened again.
    if (::tcsetattr(JMY_hComm, TCSANOW, &settings.saved) != 0) {
        reportVariant(variant, LOG_ERR, "Error on Restore the old settings", errno);
    }
    ::close(JMY_hComm);
    JMY_hComm = 0;
    return 1;
}

}  // namespace

int port_init(const char* path, int speed, int vtime) {
    return setupPort(path, speed, vtime, O_RDWR | O_NONBLOCK | O_NOCTTY, g_e680, Variant::E680);
}

int port_close() {
    return releasePort(g_e680, Variant::E680);
}

int reyax_port_init(const char* path, int speed, int vtime) {
    return setupPort(path, speed, cardreader_read_gap(vtime), O_RDWR | O_NOCTTY, g_reyax,
                     Variant::Module);
}

int reyax_port_close() {
    return releasePort(g_reyax, Variant::Module);
}

int elatec_port_init(const char* path, int speed, int vtime) {
    return setupPort(path, speed, cardreader_read_gap(vtime), O_RDWR | O_NOCTTY, g_elatec,
                     Variant::Module);
}

int elatec_port_close() {
    return releasePort(g_elatec, Variant::Module);
}

int module_port_open(int (*init)(const char*, int, int), int (*release)(), const char* path,
                     int speed, int vtime, int* ok) {
    *ok = init(path, speed, vtime) == 1 ? 1 : 0;
    // A failed init may leave the descriptor open; when it never got one, the release finds 0 and
    // does nothing.
    if (*ok == 0)
        release();
    return *ok;
}

int module_port_close(int (*release)(), int* ok) {
    // The release discards unsent output, so this wait gives a command just written time to leave.
    delayms(100);
    *ok = 0;
    return release();
}

void delayms(int ms) {
    if (ms < 0)
        ms = 0;
    if (g_sleeper) {
        g_sleeper(ms, g_sleeper_context);
        return;
    }
    timespec interval;
    // 1500 ms splits into 1 s and 500000000 ns, which keeps the nanoseconds below one second as
    // nanosleep requires.
    interval.tv_sec = ms / 1000;
    interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep_full(interval);
}

void elatec_delayms(int ms) {
    delayms(ms);
}

void cardreader_set_sleeper(cardreader_sleeper fn, void* context) {
    g_sleeper = fn;
    g_sleeper_context = context;
}

void cardreader_set_read_gap(int deciseconds) {
    // VTIME is a single byte: unclamped, 300 would wrap to 44.
    g_read_gap = deciseconds > 255 ? 255 : deciseconds;
}

int cardreader_read_gap(int vtime) {
    return g_read_gap >= 0 ? g_read_gap : vtime;
}

int sio_putb(const u8* buffer, int length) {
    if (JMY_hComm == 0 || length < 0)
        return 0;
    int done = 0;
    // A write may take only part of the buffer, so the loop continues from the first unsent byte.
    // A full output queue is given up to 1 s to drain on each try; after a failure 0 is returned
    // even if some bytes have gone out.
    while (done < length) {
        const ssize_t n = ::write(JMY_hComm, buffer + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd fd{JMY_hComm, POLLOUT, 0};
                if (::poll(&fd, 1, 1000) > 0)
                    continue;
            }
            return 0;
        }
        done += static_cast<int>(n);
    }
    return length;
}

int sio_read(u8* buffer, int length) {
    if (JMY_hComm == 0)
        return -1;
    if (length <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(JMY_hComm, buffer, static_cast<size_t>(length));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // On a non-blocking port this only means that nothing has arrived yet, so it must not look
        // like an error.
        if (errno == EAGAIN)
            return 0;
        return -1;
    }
}

void sio_discard_input() {
    if (JMY_hComm != 0)
        ::tcflush(JMY_hComm, TCIFLUSH);
}

void show_msg_rc(const char* text, int rc) {
    std::fprintf(stderr, "%s: %d\n", text, rc);
}

int uart_init(const char* path, int speed) {
    const int fd = openPort(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    g_uart_fd = fd;
    if (::tcgetattr(fd, &g_uart.saved) != 0) {
        uart_exit();
        return -1;
    }
    std::memset(&g_uart.applied, 0, sizeof g_uart.applied);
    // ICRNL turns a received carriage return into a line feed, which in canonical mode completes
    // the line for the reader.
    g_uart.applied.c_iflag = IGNPAR | ICRNL;
    g_uart.applied.c_cflag = CS8 | CREAD | CRTSCTS;
    g_uart.applied.c_lflag = ICANON;
    ::cfsetispeed(&g_uart.applied, static_cast<speed_t>(speed));
    ::cfsetospeed(&g_uart.applied, static_cast<speed_t>(speed));
    ::tcflush(fd, TCIFLUSH);
    if (::tcsetattr(fd, TCSANOW, &g_uart.applied) != 0) {
        uart_exit();
        return -1;
    }
    return 0;
}

int uart_fd() {
    return g_uart_fd != 0 ? g_uart_fd : -1;
}

int uart_exit() {
    if (g_uart_fd == 0)
        return 0;
    ::tcsetattr(g_uart_fd, TCSANOW, &g_uart.saved);
    ::tcflush(g_uart_fd, TCIOFLUSH);
    const int rc = ::close(g_uart_fd);
    g_uart_fd = 0;
    return rc;
}

int uart_bytes_available() {
    if (g_uart_fd == 0)
        return 0;
    int count = 0;
    if (::ioctl(g_uart_fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

int uart_read(u8* buffer, int length) {
    if (g_uart_fd == 0 || length <= 0)
        return 0;
    const ssize_t n = ::read(g_uart_fd, buffer, static_cast<size_t>(length));
    return n > 0 ? static_cast<int>(n) : 0;
}

int uart_write_line(const u8* buffer, int length) {
    if (g_uart_fd == 0)
        return -1;
    // Bytes go out singly, 10 ms apart, so a line of 20 takes about 200 ms plus the 100 ms after
    // the carriage return.
    for (int i = 0; i < length; ++i) {
        if (::write(g_uart_fd, buffer + i, 1) != 1)
            return -1;
        delayms(10);
    }
    if (::write(g_uart_fd, "\r", 1) != 1)
        return -1;
    delayms(100);
    return ::tcdrain(g_uart_fd) == 0 ? 0 : -1;
}
