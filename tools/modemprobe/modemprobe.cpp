/*
 * Runs either a full modem test or a single AT command, both through one Probe that owns the
 * serial port. Each reply is collected into a buffer, cut into lines, and each line is matched
 * against known patterns that set bits in checkFlag. The bits add up over all commands, so the
 * verdict does not depend on which command brought a line. The test powers the modem off and on
 * before it opens the port and off again at the end; command mode leaves the power lines alone.
 */
#include "modemprobe.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qv_root.h"
#include "qv_time_scale.h"
#include "serialport.h"

namespace {

const char kUsage[] =
    "modemprobe ver QV3.0711a. Usage: %s [OPTION]\n\n"
    " -h, --help                            display this help and exit\n"
    " -v, --verbose                         run with verbose mode\n"
    " -s, --signal                          test the signal strength of the device\n"
    " -S, --SIM                             test the SIM number\n"
    " -c, --command <AT Command>            send AT command to the modem\n"
    " -d, --device <Device Name>            set the device name of the modem such as ttyACM0, "
    "ttyUSB2\n"
    " -t, --threshold <Signal Threshold>    set signal strength minimum\n";

// The threshold option is reported but never changes the test.
const int kSignalMin = 10;
// The accepted readings, 10 to 31, are printed by send as -93 to -51 dBm.
const int kSignalMax = 31;
// Serves both as the modem's "not detected" reading and as the value send returns to ask for
// another signal round.
const int kNoSignal = 99;
const int kPortSettleMs = 500;

const char* const kBrands[] = {"Cinterion", "Quectel"};
const char* const kModels[] = {"ELS61-US", "ELS61-E", "ELS31-V", "EG91"};
const char* const kRevisions[] = {"REVISION 01.000", "REVISION 02.013", "REVISION 4.3.3.0",
                                  "Revision: EG91NAXDGAR07A01M1G"};

// Indexed by bit number, so the order must follow ModemCheck: index 4 belongs to 0x10,
// CHECK_SIGNAL.
const char* const kMissing[] = {"\tWrong LTE Module Brand",
                                "\tWrong LTE Module Model",
                                "\tWrong LTE Module Firmware Version",
                                "\tNo IMEI",
                                "\tBad Cellular Signal",
                                "\tNo Sim ID"};

// A line begins with a pattern when it matches all of the pattern but its last character.
bool beginsWith(const char* line, const char* pattern) {
    // The pattern "REVISION 01.000" is compared on 14 characters, so "REVISION 01.002" matches
    // too. An empty pattern matches nothing, which also keeps n - 1 from wrapping.
    const size_t n = std::strlen(pattern);
    return n > 0 && std::strncmp(line, pattern, n - 1) == 0;
}

// The array size is deduced, so a table can grow without a count to update.
template <size_t N>
bool beginsWithAny(const char* line, const char* const (&patterns)[N]) {
    for (const char* pattern : patterns)
        if (beginsWith(line, pattern))
            return true;
    return false;
}

bool isImei(const char* line) {
    // The whole line must be the number: a prefix, a space or a 16th digit makes it fail.
    const size_t n = std::strlen(line);
    return n == 15 && std::all_of(line, line + n, [](char c) { return c >= '0' && c <= '9'; });
}

// "+CCID: 8988..." or "+CCID: \"8988...\"": the digits up to index 26, or up to the
// line's second-to-last character on a shorter line.
bool isIccid(const char* line) {
    const size_t n = std::strlen(line);
    if (n < 25 || std::strncmp(line, "+CCID:", 6) != 0)
        return false;
    // The length test above makes index 7 valid. With 20 digits, an unquoted line has n = 27 and
    // is checked from 7 to 25; a quoted one has n = 29 and is checked from 8 to 26.
    const size_t first = line[7] == '"' ? 8 : 7;
    const size_t last = std::min<size_t>(26, n - 2);
    for (size_t i = first; i <= last; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

// Holds the port and the results of one run. open must succeed before send can reach the modem,
// and a caller that opened the port must call close, as no destructor does it.
class Probe {
public:
    Probe(ModemGpio& gpio, ModemSleeper& sleeper) : gpio_(gpio), sleeper_(sleeper) {}

    bool verbose = false;
    // Bits are only ever added, by reply lines and by testMode for the tests that were not asked
    // for.
    unsigned checkFlag = 0;

    // Opens the AT port raw at 921600 baud, keeping the settings found for the close. Each
    // step that fails says which.
    bool open(const std::string& port) {
        const std::string path = qv_path(port);
        // O_NONBLOCK lets reads return at once when nothing has arrived, which the timed rounds in
        // readReply depend on. O_NOCTTY keeps the modem line from becoming the controlling
        // terminal.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // Saved first, because printf may change errno.
            const int error = errno;
            std::printf("fd = open(port, O_RDWR | O_NONBLOCK )) < 0 ");
            std::printf("error num:%d\n", error);
            return false;
        }
        if (::tcgetattr(fd, &saved_) != 0) {
            std::puts("tcgetattr(fd, &oldtio) != 0");
            ::close(fd);
            return false;
        }
        termios newtio;
        // All flags start at zero, which turns off echo, line buffering and character translation.
        // A received "\r" thus stays "\r", as the search for "OK\r" in readReply requires.
        std::memset(&newtio, 0, sizeof newtio);
        newtio.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
        ::cfsetispeed(&newtio, B921600);
        ::cfsetospeed(&newtio, B921600);
        newtio.c_cc[VMIN] = 1;
        newtio.c_cc[VTIME] = 0;
        // The wait comes before the flush, so input that arrives meanwhile is dropped and not
        // taken for the first reply.
        delayms(static_cast<int>(qv_scaled_ms(kPortSettleMs)));
        ::tcflush(fd, TCIFLUSH);
        if (::tcsetattr(fd, TCSANOW, &newtio) != 0) {
            std::puts("tcsetattr(fd, TCSANOW, &newtio) != 0");
            ::close(fd);
            return false;
        }
        // Set only after every step succeeded, so after a failed open the object still counts as
        // closed.
        fd_ = fd;
        return true;
    }

    // Gives the port its settings back, flushes both ways and closes it.
    void close() {
        if (fd_ < 0)
            return;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        ::tcflush(fd_, TCIOFLUSH);
        ::close(fd_);
        // Makes a second close do nothing and later writes report an error instead of using a
        // stale descriptor.
        fd_ = -1;
    }

    // Sends one command and reads what comes back; 99 when a signal line gave 99 or 0.
    int send(const char* command) {
        std::printf("Send %s\n", command);
        // Up to 5 attempts, each from the first byte of the command. After the last failure the
        // code still goes on to look for input.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (writeLine(command))
                break;
            delayms(60);
        }
        int result = 1;
        // If no bytes are queued at this point, no reply is read; the 100 ms pause in writeLine
        // gives the modem time to begin. Input beyond one full buffer is taken by the next pass.
        while (bytesAvailable() > 0) {
            char reply[MODEMPROBE_REPLY_SIZE];
            const size_t length = readReply(reply);
            size_t start = 0;
            // Runs one step past the text so that an unfinished last line is taken as well. For
            // "\r\nOK\r\n" the empty pieces are skipped and only "OK" is passed on.
            for (size_t i = 0; i <= length; ++i) {
                if (i < length && reply[i] != '\r' && reply[i] != '\n')
                    continue;
                if (i > start)
                    takeLine(std::string(reply + start, i - start).c_str(), &result);
                start = i + 1;
            }
        }
        sleeper_.sleepMs(300);
        return result;
    }

    void wait(int ms) { sleeper_.sleepMs(ms); }

    // Both calls use the ELS sequences whatever the strap shows, so GPIO_EG91_SUPPLY is not
    // written here.
    void powerOff() { modem_power_off(ModemVariant::ELS, gpio_); }
    void powerOn() { modem_power_on(ModemVariant::ELS, gpio_, sleeper_); }

private:
    // The command a byte at a time, 10 ms apart, then "\r", 100 ms, and the wait for the
    // port to send it all.
    bool writeLine(const char* command) {
        if (fd_ < 0) {
            std::puts("ERROR: UART port cannot access");
            return false;
        }
        // "AT+CSQ" takes at least 60 ms for its 6 bytes, before the "\r" and the 100 ms after it.
        for (const char* c = command; *c; ++c) {
            if (::write(fd_, c, 1) != 1) {
                const int error = errno;
                std::printf("ERROR: write command failed. %s (%d)\n", std::strerror(error), error);
                return false;
            }
            delayms(10);
        }
        if (::write(fd_, "\r", 1) != 1) {
            std::puts("ERROR: write command failed.");
            return false;
        }
        delayms(100);
        if (::tcdrain(fd_) != 0) {
            std::puts("ERROR: tcdrain() failed.");
            return false;
        }
        return true;
    }

    // A closed port or a failed query counts as 0 bytes, which ends the loop in send.
    int bytesAvailable() const {
        int count = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &count) == 0 ? count : 0;
    }

    // Appends one piece, only while room is left; the reply stays terminated.
    void readPiece(char* reply, size_t* length) const {
        // One byte is reserved for the terminator. At length 450 the room is 61, so the read asks
        // for 61 bytes, not 99.
        const size_t room = MODEMPROBE_REPLY_SIZE - 1 - *length;
        if (room == 0)
            return;
        const ssize_t n = ::read(fd_, reply + *length, std::min<size_t>(99, room));
        if (n > 0)
            *length += static_cast<size_t>(n);
        reply[*length] = '\0';
    }

    // One reply: until "OK\r" or "ERROR" came or the buffer is full, at most 100 rounds
    // 10 ms apart, then one last read. Its length.
    size_t readReply(char* reply) const {
        size_t length = 0;
        reply[0] = '\0';
        // About 1 s of waiting at most. The read after the loop usually picks up the "\n" that
        // follows "OK\r".
        for (int round = 0; round < 100; ++round) {
            readPiece(reply, &length);
            if (std::strstr(reply, "OK\r") || std::strstr(reply, "ERROR") ||
                length == MODEMPROBE_REPLY_SIZE - 1)
                break;
            delayms(10);
        }
        delayms(10);
        readPiece(reply, &length);
        return length;
    }

    void takeLine(const char* line, int* result) {
        if (verbose)
            std::printf("\t>> %s\n", line);
        checkFlag |= modemprobe_check_line(line);
        int quality = 0;
        // The suppressed second field is not counted, so 1 means the quality was read: "+CSQ:
        // 17,99" gives 17, printed as -79 dBm.
        if (std::sscanf(line, "+CSQ: %d,%*d", &quality) == 1) {
            std::printf("nSQ=%d ", quality);
            if (quality == kNoSignal)
                std::puts("(not detected)");
            else
                std::printf("(%ddBm)\n", 2 * quality - 113);
            if (quality >= kSignalMin && quality <= kSignalMax)
                checkFlag |= CHECK_SIGNAL;
            // Readings of 1 to 9 do neither: they set no bit, and they do not ask for another
            // round.
            if (quality == kNoSignal || quality == 0)
                *result = kNoSignal;
        }
    }

    ModemGpio& gpio_;
    ModemSleeper& sleeper_;
    int fd_ = -1;
    termios saved_{};
};

bool deviceExists(const std::string& port) {
    struct stat st;
    return ::stat(qv_path(port).c_str(), &st) == 0;
}

// The power cycle and the final power-off run even if the port never opens. In that case checkFlag
// is still 0 and all six messages are printed.
void testMode(Probe& probe, const std::string& port, bool signal, bool sim) {
    std::printf("Modem power Off... ");
    probe.powerOff();
    probe.wait(5000);
    std::printf("Modem power ON... ");
    probe.powerOn();
    std::puts("OK");

    std::printf("Waiting ");
    // Waits up to 60 rounds of 1000 ms for the device node. If it never appears the test goes on,
    // and the open reports the failure.
    for (int i = 0; i < 60 && !deviceExists(port); ++i) {
        std::printf(".");
        std::fflush(stdout);
        probe.wait(1000);
    }
    std::printf("\n");
    probe.wait(10000);

    std::printf("Open %s... ", port.c_str());
    if (!probe.open(port)) {
        std::puts("failed");
    } else {
        std::puts("OK");
        probe.send("AT");
        probe.send("AT");
        probe.wait(1000);
        probe.send("ATZ");
        probe.wait(2000);
        probe.send("ATI1");
        probe.wait(2000);
        probe.send("AT+CGSN");
        probe.wait(2000);
        if (signal) {
            probe.wait(3000);
            // Repeats only while send returns 99, at most 30 times. Any other result ends the
            // rounds, including the 1 returned when no signal line came.
            for (int round = 1; round <= 30; ++round) {
                probe.wait(1200);
                std::printf("%02d ", round);
                if (probe.send("AT+CSQ") != kNoSignal)
                    break;
            }
        } else {
            // A test that was not requested counts as passed; otherwise the full mask could not be
            // reached.
            probe.checkFlag |= CHECK_SIGNAL;
        }
        if (sim) {
            probe.send("AT+CIMI");
            probe.wait(2000);
            probe.send("AT+CCID");
            probe.wait(2000);
        } else {
            probe.checkFlag |= CHECK_SIM;
        }
        std::printf("Close %s... OK\n", port.c_str());
        probe.close();
    }

    std::printf("Modem power OFF... ");
    probe.powerOff();
    probe.wait(300);

    // With only the SIM bit missing, checkFlag is 0x1F and the loop below prints entry 5.
    if ((probe.checkFlag & CHECK_ALL) == CHECK_ALL) {
        std::printf("\nLTE Function Test: PASS\n");
        return;
    }
    std::printf("\nLTE Function Test: FAIL (checkFlag= 0x%04X )\n", probe.checkFlag);
    for (int bit = 0; bit < 6; ++bit)
        if (!(probe.checkFlag & (1u << bit)))
            std::puts(kMissing[bit]);
}

void commandMode(Probe& probe, const std::string& port, const char* command) {
    std::puts("LTE module send command mode");
    std::printf("Open %s... ", port.c_str());
    if (!probe.open(port)) {
        std::puts("failed");
        return;
    }
    std::puts("OK");
    // Reply lines are printed only in verbose mode, so without this the answer would not be shown.
    probe.verbose = true;
    probe.send(command);
    std::printf("Close %s... OK\n", port.c_str());
    probe.close();
}

}  // namespace

unsigned modemprobe_check_line(const char* line) {
    unsigned bits = 0;
    if (beginsWithAny(line, kBrands))
        bits |= CHECK_BRAND;
    if (beginsWithAny(line, kModels))
        bits |= CHECK_MODEL;
    if (beginsWithAny(line, kRevisions))
        bits |= CHECK_REVISION;
    if (isImei(line))
        bits |= CHECK_IMEI;
    if (isIccid(line))
        bits |= CHECK_SIM;
    return bits;
}

int modemprobe_main(int argc, char** argv, ModemGpio& gpio, ModemSleeper& sleeper) {
    static const option kOptions[] = {
        {"device", required_argument, nullptr, 'd'},
        {"command", required_argument, nullptr, 'c'},
        {"threshold", required_argument, nullptr, 't'},
        {"signal", no_argument, nullptr, 's'},
        {"SIM", no_argument, nullptr, 'S'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Probe probe(gpio, sleeper);
    std::string port;
    const char* command = nullptr;
    bool signal = false;
    bool sim = false;
    optind = 0;  // full re-initialisation, so the parser can run again in one process
    for (;;) {
        const int c = getopt_long(argc, argv, "d:c:t:gsSvh", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'd':
                port = std::string("/dev/") + optarg;
                break;
            case 'c':
                command = optarg;
                break;
            case 't':
                std::printf("g_nSignalMin=%d\n", kSignalMin);
                break;
            case 's':
                signal = true;
                break;
            case 'S':
                sim = true;
                break;
            case 'v':
                probe.verbose = true;
                std::puts("run with verbose mode.");
                break;
            case 'g':
                break;
            // Help, an unknown option and a missing argument all end here, before the port or the
            // power lines are touched.
            default:
                std::printf(kUsage, argv[0]);
                return 1;
        }
    }
    // An unreadable strap is not '1', so it selects ttyACM0. A device given by option skips the
    // strap read.
    if (port.empty())
        port = gpio.read(GPIO_STRAP) == '1' ? "/dev/ttyUSB2" : "/dev/ttyACM0";
    // A command takes precedence: the signal and SIM options then have no effect.
    if (command)
        commandMode(probe, port, command);
    else
        testMode(probe, port, signal, sim);
    std::fflush(stdout);
    return 0;
}
