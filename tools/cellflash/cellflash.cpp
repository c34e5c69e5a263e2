/*
 * Drives a module firmware update from the command line to the exit status. cellflash_main parses
 * the options, probes the port and calls cellflash_update, which builds one Update and runs it.
 * Update::run then takes fixed phases in order: count the file's blocks, open the port, find the
 * module's rate, switch it on a port that is not USB, enter download mode, stream the blocks, wait
 * out the reboot and put the old rate back. The phases share the open port, the position in the
 * file and rate_, so none can be moved or left out alone. A phase that fails prints its message
 * and ends the run.
 */
#include "cellflash.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cellflash_port.h"
#include "qv_root.h"
#include "qv_time_scale.h"
#include "usf_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "cellflash_ELS31x_ELS51x";
constexpr const char* kModule = "ELS31x_ELS51x";
constexpr unsigned long kTransferRates[] = {115200, 230400, 460800, 921600};
constexpr int kBarWidth = 74;
constexpr int kStartSignalBytes = 20;
// This limit and the next go to readByte unscaled, while the int64_t waits below pass through
// qv_scaled_ms where they are used.
constexpr int kStartSignalMs = 2000;
constexpr int kBlockAnswerMs = 5000;
constexpr int kMaxResends = 10;
constexpr int64_t kRebootWaitMs = 30000;
constexpr int64_t kRebootLimitMs = 180000;
constexpr int kRestoreTries = 5;
constexpr int64_t kSettleMs = 2000;    // after a rate change and before a reopen
constexpr int64_t kReopenRetryMs = 1000;

// Answer bytes of the module. kAccepted doubles as the start signal in startDownload; in sendBlock
// a byte outside these three ends the update.
enum BlockAnswer : uint8_t { kAccepted = 0x01, kResend = 0x02, kWait = 0x04 };

void printUsage(FILE* out) {
    std::fprintf(
        out,
        "\nUsage: %s [OPTIONS]...\nExecute firmware update on Cinterion %s wireless module.\n\n"
        "All arguments for long options have the same meaning as for short arguments.\n\n"
        "  -b, --baudrate=value  The baudrate to be used for the update. The default\n"
        "                        value if this parameter is omitted is 115200. If the\n"
        "                        update is executed on the USB interface this parameter\n"
        "                        is ignored\n"
        "  -f, --file=value      The firmware file to be loaded into the module. The\n"
        "                        default value if this parameter is omitted is\n"
        "                        \"./%s.usf\".\n"
        "  -h, --help            Display this help and exit.\n"
        "  -p, --port=value      The device name of the tty port to be used for the\n"
        "                        update. The default value if this parameter is omitted\n"
        "                        is \"/dev/ttyACM0\".\n\n",
        kProgram, kModule, kModule);
}

// An option's value; "=value" after a short option loses its "=".
std::string optionValue(const char* text) {
    // getopt_long itself takes the "=" off "--port=/dev/ttyS1", but hands over "=/dev/ttyS1" for
    // "-p=/dev/ttyS1".
    return std::string(text[0] == '=' ? text + 1 : text);
}

// The digit test refuses signs and blanks that strtoul would take, and nine digits fit even a
// 32-bit unsigned long. *rate is written before the table lookup, so it changes for a refused 9600
// too.
bool parseRate(const std::string& text, unsigned long* rate) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *rate = std::strtoul(text.c_str(), nullptr, 10);
    return std::find(std::begin(kTransferRates), std::end(kTransferRates), *rate) !=
           std::end(kTransferRates);
}

// One redrawn line: n of total as 74 marks and a percentage. An empty file draws full.
void showProgress(FILE* out, unsigned n, unsigned total) {
    // Widened to 64 bits so the products cannot wrap. Both divisions round down: n = 50 of 200
    // gives 50 * 74 / 200 = 18 marks and 25%.
    const uint64_t marks = total ? uint64_t(n) * kBarWidth / total : kBarWidth;
    const uint64_t percent = total ? uint64_t(n) * 100 / total : 100;
    std::string bar(marks, '#');
    bar.resize(kBarWidth, ' ');
    // 27 is ESC, and ESC M moves a terminal's cursor up one line. Together with the closing line
    // end, this draws a new bar over the one before.
    std::fprintf(out, "%cM%s %3i%%\n", 27, bar.c_str(), static_cast<int>(percent));
    std::fflush(out);
}

class Update {
public:
    Update(const CellflashOptions& options, FILE* out)
        : options_(options), out_(out), usb_(cellflash_port_is_usb(options.port)), port_(usb_) {}

    int run();

private:
    void say(const char* line) {
        std::fprintf(out_, "%s\n", line);
        std::fflush(out_);
    }
    bool switchRate();
    bool startDownload();
    bool streamBlocks();
    bool sendBlock(unsigned index, const std::vector<uint8_t>& block);
    bool awaitReboot();
    int restoreRate();

    // Held by reference, so the caller's options must outlive the object.
    const CellflashOptions& options_;
    FILE* out_;
    // Has to stay declared ahead of port_: members are built in declaration order and port_ is
    // built from it.
    const bool usb_;
    CellflashPort port_;
    UsfFile file_;
    unsigned blocks_ = 0;
    // The rate the module was last found at or moved to. awaitReboot and restoreRate reopen the
    // port with it.
    unsigned long rate_ = 0;
    unsigned long previous_ = 0;
    // Tells a reported rate of 0 (autobaud) from a query without a usable answer; previous_ is 0
    // in both cases.
    bool previousKnown_ = false;
};

int Update::run() {
    say("Evaluating firmware file...");
    if (!file_.open(options_.file)) {
        std::fprintf(out_, "ERROR: Cannot open Firmware-File \"%s\".\n", options_.file.c_str());
        return CELLFLASH_NO_FILE;
    }
    blocks_ = file_.countBlocks();
    // 115200 is just a starting point: findRate sets the rates it tries itself.
    if (!port_.open(options_.port, 115200)) {
        std::fprintf(out_, "ERROR: Cannot open COM-Port \"%s\".\n", options_.port.c_str());
        return CELLFLASH_NO_PORT;
    }
    say("Initializing update...");
    // The module may answer at another rate than the requested one; rate_ keeps the one that
    // worked and switchRate closes the gap.
    const long found = port_.findRate(options_.baudrate);
    if (found < 0) {
        say("ERROR: Module do not respond to at commands on any known baudrate.");
        return CELLFLASH_FAILED;
    }
    rate_ = static_cast<unsigned long>(found);
    if (!usb_ && !switchRate())
        return CELLFLASH_FAILED;

    std::fprintf(out_, "Starting firmware update on %sport \"%s\"...\n", usb_ ? "usb-" : "",
                 options_.port.c_str());
    std::fflush(out_);
    if (!startDownload() || !streamBlocks())
        return CELLFLASH_FAILED;
    if (!awaitReboot())
        return CELLFLASH_FAILED;
    // Compares with the rate found after the reboot, not with the requested one. If the module
    // reported 115200, was updated at 921600 and came back at 921600, it is set back; if it came
    // back at 115200, nothing is left to do.
    if (!usb_ && previousKnown_ && previous_ != rate_) {
        const int restored = restoreRate();
        if (restored != CELLFLASH_OK)
            return restored;
    }
    say("Update succeeded.");
    return CELLFLASH_OK;
}

// Reads the module's stored rate and moves module and port to the requested one when
// they differ or the module runs in autobaud.
bool Update::switchRate() {
    std::string answer;
    // The result is not needed: without a "+IPR:" line previousKnown_ stays false, the update goes
    // on and run() restores no rate at the end.
    port_.exchange("AT+IPR?\r", &answer);
    const size_t at = answer.find("+IPR:");
    // "+IPR:" has five characters and a blank follows, so the number starts six after at. The
    // length test makes sure something stands there: "+IPR: 115200" gives 115200.
    if (at != std::string::npos && answer.size() - at > 6) {
        previous_ = std::strtoul(answer.c_str() + at + 6, nullptr, 10);
        previousKnown_ = true;
        std::fprintf(out_, "INFO: Original baudrate = %lu\n", previous_);
        std::fflush(out_);
    }
    // previous_ is 0 for autobaud and also when the query gave no number. Either way the module is
    // given a fixed rate, even if it already answers at the requested one.
    if (rate_ != options_.baudrate || previous_ == 0) {
        // Tries the new rate on the port first. If the port refuses it, the module has not been
        // told anything yet and still listens at rate_.
        if (!port_.setRate(options_.baudrate)) {
            std::fprintf(out_, "ERROR: Port doesn't support baudrate %lu.\n", options_.baudrate);
            return false;
        }
        // Back to the old rate, because the module has to receive AT+IPR at the rate it still
        // listens at. That command's own result is not used; the plain AT sent at the new rate
        // decides whether the change worked.
        port_.setRate(rate_);
        port_.exchange("AT+IPR=" + std::to_string(options_.baudrate) + "\r");
        rate_ = options_.baudrate;
        port_.setRate(rate_);
        // Drops bytes that arrived around the change, which could otherwise be taken for the
        // answer to AT.
        port_.flush();
        if (!port_.exchange("AT\r")) {
            say("ERROR: Failed to apply baudrate.");
            return false;
        }
        cellflash_sleep_ms(qv_scaled_ms(kSettleMs));
    }
    port_.flush();
    return true;
}

// Sends the download command, then looks for the 0x01 start byte and skips up to 19 others before
// it. exchange stops reading at the "OK" line, so a start byte behind it is still waiting in the
// port. The 2 s limit applies to a single byte: one silent spell that long ends the wait.
bool Update::startDownload() {
    if (!port_.exchange("AT^SFDL\r")) {
        say("ERROR: Failed to send download command.");
        return false;
    }
    for (int i = 0; i < kStartSignalBytes; ++i) {
        uint8_t byte;
        if (!port_.readByte(&byte, kStartSignalMs))
            break;
        if (byte == kAccepted)
            return true;
    }
    say("ERROR: Start signal not received.");
    return false;
}

bool Update::streamBlocks() {
    say("Firmware update in progress...");
    // Clears leftovers of the handshake. sendBlock takes the next byte it reads as the verdict on
    // its block, so a stale one would be credited to block 0.
    port_.flush();
    std::vector<uint8_t> block;
    for (unsigned index = 0;; ++index) {
        size_t got;
        unsigned length;
        // The block comes with its two length bytes in front, and both parts go to the module as
        // one write.
        const UsfFile::Next next = file_.next(&block, &got, &length);
        if (next == UsfFile::Next::End)
            break;
        if (next == UsfFile::Next::Truncated) {
            std::fprintf(out_, "Warning: unexpected end of file detected %d / %u.\n",
                         static_cast<int>(got), length);
            std::fflush(out_);
            break;
        }
        // The bar starts at a thirtieth of the total instead of zero: with 300 blocks it shows 10
        // of 300, or 3%, until index passes 10.
        showProgress(out_, std::max(index, blocks_ / 30), blocks_);
        if (!sendBlock(index, block)) {
            say("ERROR: Update failed.");
            return false;
        }
    }
    showProgress(out_, blocks_, blocks_);
    return true;
}

// Sends one block and holds the stream until the module has judged it, so no more than one block
// is ever unanswered. True means accepted; the false cases have printed their reason, and
// streamBlocks adds the general failure line.
bool Update::sendBlock(unsigned index, const std::vector<uint8_t>& block) {
    const int number = static_cast<int>(index);
    for (int resends = 0;; ++resends) {
        if (!port_.write(block.data(), block.size())) {
            std::fprintf(out_, "ERROR: Timeout waiting for response after block no.%d\n", number);
            return false;
        }
        uint8_t answer;
        // A kWait byte starts a fresh 5 s wait without sending the block again. A module that is
        // busy for 12 s gets through if it sends one at least every 5 s.
        do {
            if (!port_.readByte(&answer, kBlockAnswerMs)) {
                std::fprintf(out_, "ERROR: Timeout waiting for response after block no.%d\n",
                             number);
                return false;
            }
        } while (answer == kWait);
        if (answer == kAccepted)
            return true;
        if (answer != kResend) {
            // index counts from 0, so the two special hints belong to the fifth and the third
            // block. They change the message, not the result.
            if (index == 4)
                std::fprintf(out_,
                             "ERROR: Fatal response (0x%02x) to block %d, possible version "
                             "conflict.\n",
                             answer, number);
            else if (index == 2)
                std::fprintf(out_,
                             "ERROR: Fatal response (0x%02x) to block %d, possibly wrong "
                             "bootloader.\n",
                             answer, number);
            else
                std::fprintf(out_, "ERROR: Unexpected or fatal response (0x%02x) to block %d.\n",
                             answer, number);
            return false;
        }
        // Checked after a kResend answer, so the last repeat can still be accepted. resends is 0
        // on the first write, which makes 11 writes of a block before giving up.
        if (resends == kMaxResends) {
            std::fprintf(out_, "ERROR: Too many retries in block %d.\n", number);
            return false;
        }
    }
}

bool Update::awaitReboot() {
    say("Transfer succeeded, waiting for module reboot. It could take couple of minutes...");
    // Closed for the reboot, since the device node of a USB port can vanish with the module and an
    // old descriptor would not follow it to the new one.
    port_.close();
    const auto closed = Clock::now();
    // The limit counts from the close, so the first 30 s are part of the 180 s and 150 s remain
    // for the search, before scaling. A findRate begun just before the limit still runs to its
    // end.
    const auto limit = closed + std::chrono::milliseconds(qv_scaled_ms(kRebootLimitMs));
    cellflash_sleep_ms(qv_scaled_ms(kRebootWaitMs));
    while (Clock::now() < limit) {
        // A failed findRate leaves the port open, so the next turn goes straight to another
        // search. The pause before a retry is needed just for a failed open, which returns at
        // once.
        if (!port_.isOpen() && !port_.open(options_.port, rate_)) {
            cellflash_sleep_ms(qv_scaled_ms(kReopenRetryMs));
            continue;
        }
        const long found = port_.findRate(rate_);
        if (found >= 0) {
            rate_ = static_cast<unsigned long>(found);
            say("Module is up after upgrade.");
            return true;
        }
    }
    say("ERROR: Cannot access module after upgrade.");
    return false;
}

// Makes up to five rounds of reopening the port and looking for the module. Only a module that is
// not found leads to another round: a failed open ends the function, and once the module answers,
// the rate command is sent and the result is OK. A failure here makes the whole run return
// CELLFLASH_FAILED although the firmware was loaded.
int Update::restoreRate() {
    std::fprintf(out_, "Current baudrate: %d, Restoring original baudrate=%d.\n",
                 static_cast<int>(rate_), static_cast<int>(previous_));
    std::fflush(out_);
    for (int attempt = 0; attempt < kRestoreTries; ++attempt) {
        port_.close();
        cellflash_sleep_ms(qv_scaled_ms(kSettleMs));
        if (!port_.open(options_.port, rate_)) {
            say("ERROR: Cannot access COM port to change back to original baudrate.");
            return CELLFLASH_FAILED;
        }
        const long found = port_.findRate(rate_);
        if (found < 0)
            continue;
        rate_ = static_cast<unsigned long>(found);
        port_.exchange("AT\r");
        // The search may find the module already back at its old rate; then no command is sent.
        if (previous_ != rate_) {
            port_.exchange("AT+IPR=" + std::to_string(previous_) + "\r");
            // 0 hands the module back to autobaud. There is no port speed for that, so port and
            // rate_ stay as they are.
            if (previous_ != 0) {
                cellflash_sleep_ms(qv_scaled_ms(kSettleMs));
                port_.setRate(previous_);
                rate_ = previous_;
            }
        }
        cellflash_sleep_ms(qv_scaled_ms(kSettleMs));
        port_.exchange("AT\r");
        return CELLFLASH_OK;
    }
    say("WARNING: Update succeeded, but original baudrate wasn't restored.");
    return CELLFLASH_FAILED;
}

// The port can be opened by this process: checked before anything is sent.
bool portUsable(const std::string& boardPath) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. The descriptor is just a probe; Update opens the port
    // anew.
    const int fd = ::open(qv_path(boardPath).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

int cellflash_update(const CellflashOptions& options, FILE* out) {
    Update update(options, out);
    return update.run();
}

// Handles options in the order given, so -h wins over a bad option after it but not over one
// before it. The failure codes are negative: a shell shows -22 as 234 and -5 as 251.
int cellflash_main(int argc, char** argv, FILE* out) {
    static const option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"port", required_argument, nullptr, 'p'},
        {"file", required_argument, nullptr, 'f'},
        {"baudrate", required_argument, nullptr, 'b'},
        {nullptr, 0, nullptr, 0},
    };
    CellflashOptions options;
    // Silences getopt_long's own messages on standard error; the text printed to out below
    // replaces them.
    opterr = 0;
    optind = 0;  // full re-initialisation of the GNU parser
    for (;;) {
        const int c = getopt_long(argc, argv, "hp:f:b:", kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'h':
                printUsage(out);
                return 0;
            case 'p':
                options.port = optionValue(optarg);
                break;
            case 'f':
                options.file = optionValue(optarg);
                break;
            case 'b':
                if (!parseRate(optionValue(optarg), &options.baudrate)) {
                    std::fprintf(out, "The given baud rate is not supported\n");
                    return CELLFLASH_BAD_ARGUMENTS;
                }
                break;
            // getopt_long returns '?' both for an unknown option and for a missing value.
            default:
                std::fprintf(out, "Invalid argument(s) given, use \"%s -h\" to display help\n",
                             kProgram);
                return CELLFLASH_BAD_ARGUMENTS;
        }
    }
    // Words that are not options remain from optind on, so a stray "firmware.usf" is refused
    // instead of ignored.
    if (optind < argc) {
        std::fprintf(out, "Invalid argument(s) given, use \"%s -h\" to display help\n", kProgram);
        return CELLFLASH_BAD_ARGUMENTS;
    }
    if (!portUsable(options.port)) {
        std::fprintf(out, "ERROR: Given port \"%s\" is invalid or insufficient access rights!\n",
                     options.port.c_str());
        return CELLFLASH_BAD_ARGUMENTS;
    }
    const int result = cellflash_update(options, out);
    std::fflush(out);
    return result;
}
