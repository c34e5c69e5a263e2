/*
 * Plays a card reader module at the far end of a pseudo-terminal, in step with the driver's waits
 * and without a thread of its own. The constructor puts sleeper in place of the driver's sleep, so
 * a wait leads to service and on to handle, which reads what the driver wrote, cuts it into
 * requests, asks the responder about each and writes the answers back. One mutex guards the
 * buffers, callbacks and log. The module functions at the end build responders around a
 * ModuleState, which must outlive them.
 */
#include "reader_emulator.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "serialport.h"

namespace {

void sleeper(int ms, void* context) {
    static_cast<ReaderEmulator*>(context)->service(ms);
}

}  // namespace

// The caller supplies the leading length byte, which counts what follows it, checksum included.
// {2, 0x11} becomes 02 11 13: two bytes after the first, and 0x02 XOR 0x11 is 0x13.
std::string jmyFrame(const std::vector<int>& bytes) {
    std::string frame;
    unsigned char sum = 0;
    for (int b : bytes) {
        frame.push_back(static_cast<char>(b));
        sum ^= static_cast<unsigned char>(b);
    }
    frame.push_back(static_cast<char>(sum));
    return frame;
}

std::string spacedHex(const std::string& bytes) {
    std::string out;
    char digits[4];
    // Unsigned, so that a byte such as 0xDF prints as two digits and isn't sign-extended.
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += digits;
    }
    return out;
}

bool ModuleState::seesCard() {
    if (card.empty() || cardReads == 0)
        return false;
    // Each sighting uses up one read: with 2, two scans see the card and the third doesn't. A
    // negative count is never lowered and so doesn't run out.
    if (cardReads > 0)
        --cardReads;
    return true;
}

ReaderEmulator::ReaderEmulator(Family family, const std::string& boardLink)
    : family_(family), peer_(boardLink) {
    // Both settings are global to the drivers, so waits go to the emulator built last; use one at
    // a time.
    cardreader_set_read_gap(0);
    cardreader_set_sleeper(sleeper, this);
}

ReaderEmulator::~ReaderEmulator() {
    // The sleeper is taken out before the members die, or a later wait would call into a destroyed
    // emulator.
    cardreader_set_sleeper(nullptr, nullptr);
    cardreader_set_read_gap(-1);
}

void ReaderEmulator::setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void ReaderEmulator::setIdle(Idle idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_ = std::move(idle);
}

void ReaderEmulator::send(const std::string& bytes) {
    // Responders and idle callbacks run with this mutex held, so they must not call send or any
    // other locking method; the mutex isn't recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    peer_.write(bytes);
}

void ReaderEmulator::service(int ms) {
    handle(ms, true);
}

void ReaderEmulator::drain() {
    // Unlike a wait, this adds no "wait" entry and doesn't call idle_, but late replies held back
    // earlier do go out.
    handle(0, false);
}

void ReaderEmulator::handle(int ms, bool isWait) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pty hands written bytes over at once, so everything the driver wrote is here.
    pending_ += peer_.read(8192, 0, 0);
    // Everything goes out in one write, so the driver's one read sees all of it.
    std::string out;
    // Late replies from the previous round go out ahead of new answers; those gathered below stay
    // in late_ for the next round.
    out.swap(late_);
    std::string request;
    while (takeRequest(request)) {
        // In Mixed mode the form is told from the request itself: a single byte is an Elatec
        // command, and a longer one not starting with 'A' is a binary frame.
        const bool frame = family_ == Family::Jmy ||
                           (family_ == Family::Mixed && request.size() > 1 && request[0] != 'A');
        log_.push_back("tx " + (frame ? spacedHex(request) : request));
        if (!responder_)
            continue;
        const Reply reply = responder_(request);
        out += reply.now;
        late_ += reply.late;
    }
    if (isWait && idle_)
        out += idle_(ms);
    if (!out.empty())
        peer_.write(out);
    // Logged last, so a wait follows the requests it picked up.
    if (isWait)
        log_.push_back("wait " + std::to_string(ms));
}

// Takes one complete request off the front of pending_. An incomplete one stays there and is tried
// again once more bytes have come in.
bool ReaderEmulator::takeRequest(std::string& request) {
    if (pending_.empty())
        return false;
    size_t length = 0;
    Family family = family_;
    if (family == Family::Mixed) {
        // The first byte decides, so a JMY frame whose length byte is 0x41 or 0x30 to 0x32 would
        // be taken for another family in Mixed mode.
        if (pending_[0] == 'A') {
            family = Family::At;
        } else if (pending_[0] >= '0' && pending_[0] <= '2') {
            family = Family::Elatec;
        } else {
            family = Family::Jmy;
        }
    }
    switch (family) {
        case Family::Jmy: {
            // The length byte doesn't count itself: 0x03 means four bytes in all.
            length = static_cast<unsigned char>(pending_[0]) + 1u;
            if (pending_.size() < length)
                return false;
            unsigned char sum = 0;
            for (size_t i = 0; i + 1 < length; ++i)
                sum ^= static_cast<unsigned char>(pending_[i]);
            // A bad checksum fails the test, yet the frame is still consumed and answered, so the
            // exchange goes on.
            EXPECT_EQ(sum, static_cast<unsigned char>(pending_[length - 1]))
                << "bad checksum in " << spacedHex(pending_.substr(0, length));
            break;
        }
        case Family::At: {
            const size_t end = pending_.find('\n');
            if (end == std::string::npos)
                return false;
            length = end + 1;
            EXPECT_EQ(0u, pending_.compare(0, 3, "AT+")) << pending_;
            break;
        }
        // Mixed was replaced by a concrete family above, so its label here only completes the
        // switch. Every Elatec byte is a request.
        case Family::Elatec:
        case Family::Mixed:
            length = 1;
            break;
    }
    request = pending_.substr(0, length);
    pending_.erase(0, length);
    return true;
}

std::vector<std::string> ReaderEmulator::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void ReaderEmulator::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

int ReaderEmulator::count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
}

ReaderEmulator::Responder reyaxModule(ModuleState* state) {
    return [state](const std::string& request) -> ReaderEmulator::Reply {
        if (!state->answers || request.compare(0, 3, "AT+") != 0)
            return {};
        if (request == "AT+VER\r\n")
            return {"+VER:[RYRR30D 1.2]\r\n", ""};
        if (request == "AT+SCAN:15\r\n") {
            if (state->seesCard())
                return {"+SCAN:" + state->card + "\r\n", ""};
            return {"+SCAN:\r\n", ""};
        }
        // Drops "AT+" and the line end, five characters together: "AT+BUZON:1000\r\n" leaves
        // "BUZON:1000", answered with "+BUZ:1000". Other settings are echoed and followed by OK.
        const std::string body = request.substr(3, request.size() - 5);  // NAME:n
        if (body.compare(0, 6, "BUZON:") == 0)
            return {"+BUZ:" + body.substr(6) + "\r\n", ""};
        return {"+" + body + "\r\nOK\r\n", ""};
    };
}

// Takes no notice of card or cardReads. A test delivers an Elatec card id through setIdle or send.
ReaderEmulator::Responder elatecModule(ModuleState* state) {
    return [state](const std::string& request) -> ReaderEmulator::Reply {
        if (!state->answers)
            return {};
        if (request == "0")
            return {"TWN4 MultiTech 4.04OK\r", ""};
        if (request == "1" || request == "2")
            return {"OK\r", ""};
        return {};
    };
}

ReaderEmulator::Responder e680Module(ModuleState* state) {
    return [state](const std::string& request) -> ReaderEmulator::Reply {
        if (!state->answers || request.size() < 3 ||
            static_cast<unsigned char>(request[0]) + 1u != request.size()) {
            return {};
        }
        const int code = static_cast<unsigned char>(request[1]);
        // A refusal returns the command with its bits inverted: for 0x20 the frame is 02 DF DD.
        const ReaderEmulator::Reply refused{jmyFrame({2, code ^ 0xFF}), ""};
        switch (code) {
            case 0x2D:
            case 0x11:
            case 0x13:
            case 0x14:
                return {jmyFrame({2, code}), ""};
            case 0x20: {
                if (!state->seesCard())
                    return refused;
                // The id, then the card's answer to request and select (3 bytes).
                std::vector<int> frame{static_cast<int>(state->card.size()) + 5, 0x20};
                // The length is the id size plus 5: the code, three trailing bytes and the
                // checksum. A four-byte id gives 9, and ten bytes on the line.
                for (unsigned char c : state->card)
                    frame.push_back(c);
                frame.insert(frame.end(), {0x00, 0x04, 0x08});
                return {jmyFrame(frame), ""};
            }
            default:
                return refused;
        }
    };
}
