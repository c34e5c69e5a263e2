/*
 * Asks the modem whether its SIM is ready and, if it is not and a PIN was given, sends the PIN and
 * asks again. simunlock_main validates all arguments before it opens the port, and from then on
 * every path reaches serial_close. askReady does both queries, so the second one, not the reply to
 * the PIN command, decides the result.
 */
#include "simunlock.h"

#include <getopt.h>

#include <cstring>
#include <string>

#include "serial_at.h"

namespace {

constexpr size_t kReplySize = 999;
constexpr int kQueryPolls = 50;
constexpr int kPinPolls = 100;
const char kQuery[] = "AT+CPIN?\r\n";

int usage(FILE* err, const char* program) {
    std::fprintf(err, "usage: %s [--device DEVICE] [--pin PIN]\n", program);
    return SIMUNLOCK_PIN_FAILED;
}

bool askReady(int fd) {
    char reply[kReplySize];
    // A failed exchange counts as not ready, the same as a reply that says so.
    if (at_transact(fd, kQuery, reply, sizeof reply, kQueryPolls, "") < 0)
        return false;
    return simunlock_reply_ready(reply);
}

}  // namespace

bool simunlock_pin_valid(const char* pin) {
    if (!pin)
        return false;
    const size_t len = std::strlen(pin);
    if (len < 4 || len > 8)
        return false;
    return std::strspn(pin, "0123456789") == len;
}

bool simunlock_reply_ready(const char* reply) {
    // An echoed "AT+CPIN?" has no colon after CPIN and is skipped. "+CPIN: SIM PIN" is found here
    // but fails both READY forms, written with and without the space.
    const char* status = std::strstr(reply, "+CPIN:");
    return status && (std::strstr(status, "+CPIN: READY") || std::strstr(status, "+CPIN:READY"));
}

int simunlock_main(int argc, char** argv, FILE* err) {
    static const option kOptions[] = {{"device", required_argument, nullptr, 'd'},
                                      {"pin", required_argument, nullptr, 'p'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    const char* program = argc > 0 && argv[0] ? argv[0] : "simunlock";
    const char* device = nullptr;
    const char* pin = nullptr;
    optind = 0;  // full re-initialisation, so the parser can run again in one process
    opterr = 0;  // the usage line is the one message
    for (;;) {
        const int c = getopt_long(argc, argv, "s:d:p:h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'd':
                device = optarg;
                break;
            case 'p':
                pin = optarg;
                break;
            // -s takes an argument, which is accepted and ignored.
            case 's':
                break;
            default:
                return usage(err, program);
        }
    }
    // The PIN goes between quotes into an AT command: only digits may reach the modem.
    if (pin && !simunlock_pin_valid(pin))
        return usage(err, program);
    // Without a device there is nothing to ask, so even a valid PIN is left unused.
    if (!device)
        return SIMUNLOCK_READY;

    const int fd = serial_open(device);
    if (fd < 0)
        return SIMUNLOCK_NO_PORT;

    int result = SIMUNLOCK_READY;
    if (!askReady(fd)) {
        result = SIMUNLOCK_NO_PIN;
        if (pin) {
            const std::string command = std::string("AT+CPIN=\"") + pin + "\"\r\n";
            char reply[kReplySize];
            // Sent at most once per run: a SIM counts wrong PINs and blocks after a few, so a
            // retry loop here could lock it.
            at_transact(fd, command.c_str(), reply, sizeof reply, kPinPolls, "");
            result = askReady(fd) ? SIMUNLOCK_READY : SIMUNLOCK_PIN_FAILED;
        }
    }
    serial_close(device, fd);
    return result;
}
