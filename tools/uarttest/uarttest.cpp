/*
 * Sends a known text through three UARTs in turn and expects it back, then waits for the pulse
 * counter to change. testPort prints the outcome of loopBack, which collects the returned bytes
 * through uart_answer_append and compares them with what was sent. The uart_ calls take no handle,
 * so the open port is shared state: one port must be closed before the next is opened.
 */
#include "uarttest.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qv_root.h"
#include "qv_time_scale.h"

namespace {

const int kFailed = 255;
const int kPulseReads = 120;
const int kPulseReadMs = 500;
const int kPortGapMs = 600;

struct UartPort {
    const char* device;
    const char* text;
    const char* label;
    const char* failure;
};

const UartPort kUart1{"/dev/ttySP1", "UART1BBOX", "Test UART1 (to BBox) ... \t\t", "UART1 FAIL"};
const UartPort kUart2{"/dev/ttySP2", "UART2GPRS", "Test UART2 (to GPRS) ... \t\t", "UART2 FAIL"};
const UartPort kUart4{"/dev/ttySP4", "UART4FRID", "Test UART4 (to RFID) ... \t\t", "UART4 FAIL"};
const char kUart3Label[] = "Test UART3 (to Smart Meter) ... \t";

// Sends the test text and reads back what the loop-back returns.
bool loopBack(const UartPort& port) {
    if (uart_init(qv_path(port.device).c_str(), B9600) != 0)
        return false;
    // Zeroed, so a port that returns nothing compares as an empty string and fails.
    UartAnswer answer{};
    const size_t length = std::strlen(port.text);
    const bool sent =
        uart_write_line(reinterpret_cast<const u8*>(port.text), static_cast<int>(length)) == 0;
    if (sent) {
        // Gives the text time to come back; the loop below ends as soon as no bytes are waiting.
        delayms(20);
        u8 chunk[512];
        while (uart_bytes_available() > 0) {
            const int n = uart_read(chunk, sizeof chunk);
            if (n <= 0 || !uart_answer_append(answer, chunk, n))
                break;
        }
    }
    // Also reached when sending failed, so a port that was opened does not stay open for the next
    // test.
    uart_exit();
    return sent && !answer.overrun && std::strcmp(answer.text, port.text) == 0;
}

bool testPort(const UartPort& port, bool verbose) {
    if (verbose) {
        std::printf("%s", port.label);
        std::fflush(stdout);
    }
    const bool ok = loopBack(port);
    if (!ok) {
        std::puts(port.failure);
    } else if (verbose) {
        std::puts("PASS");
    }
    std::fflush(stdout);
    return ok;
}

// The counter from the start of the device; 0 where the read gives less.
int32_t readCounter(int fd) {
    int32_t value = 0;
    ::lseek(fd, 0, SEEK_SET);
    if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        return 0;
    return value;
}

int pulseTest(bool verbose) {
    const int fd =
        ::open(qv_path(UARTTEST_PULSE_DEVICE).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::puts("Pulse PORT FAIL");
        return kFailed;
    }
    // The starting value is the reference: any difference from it counts as a pulse, whatever the
    // counter stood at before.
    const int32_t first = readCounter(fd);
    if (verbose) {
        std::printf("Test Pulse Meter, please press pulse button in 1 minute ");
    } else {
        std::puts("Press pulse button");
    }
    std::fflush(stdout);
    // 120 reads at 500 ms make 60 s before scaling, the one minute named in the prompt.
    for (int i = 0; i < kPulseReads; ++i) {
        delayms(static_cast<int>(qv_scaled_ms(kPulseReadMs)));
        const int32_t now = readCounter(fd);
        if (verbose) {
            std::printf(".");
            std::fflush(stdout);
        }
        if (now != first) {
            if (verbose)
                std::puts("PASS");
            ::close(fd);
            return 0;
        }
    }
    ::close(fd);
    std::puts("Pulse PORT FAIL");
    return kFailed;
}

}  // namespace

bool uart_answer_append(UartAnswer& answer, const u8* bytes, int count) {
    if (answer.overrun)
        return false;
    // A single byte is just the line end, so there is nothing to add.
    if (count <= 1)
        return true;
    // For "UART1BBOX" and its line end, count is 10 and 9 bytes are kept.
    const size_t take = static_cast<size_t>(count - 1);
    // Equality is refused too, because the terminator needs a byte. With length 500 there are 12
    // bytes left: 11 fit, 12 set overrun.
    if (take >= sizeof answer.text - answer.length) {
        answer.overrun = true;
        return false;
    }
    std::memcpy(answer.text + answer.length, bytes, take);
    answer.length += take;
    answer.text[answer.length] = 0;
    return true;
}

int uarttest_main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "-v") != 0)) {
        std::fprintf(stderr, "Usage: uarttest [-v]\n");
        return kFailed;
    }
    const bool verbose = argc == 2;
    if (verbose)
        std::puts("run with verbose mode.");
    std::puts("\n");
    std::fflush(stdout);

    bool ok = testPort(kUart1, verbose);
    delayms(static_cast<int>(qv_scaled_ms(kPortGapMs)));
    // The call stands before the && so that this port is tested even when an earlier one failed.
    ok = testPort(kUart2, verbose) && ok;
    if (verbose) {
        std::printf("%s", kUart3Label);
        std::puts("by pass");
        std::fflush(stdout);
    }
    delayms(static_cast<int>(qv_scaled_ms(kPortGapMs)));
    ok = testPort(kUart4, verbose) && ok;
    // The pulse test needs someone to press a button, so it is run only after all ports passed.
    if (!ok)
        return kFailed;
    return pulseTest(verbose);
}
