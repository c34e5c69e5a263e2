// Plays the vehicle side of the simulated control board (boardlinkd --beBBox) for the
// station run, the end-to-end tests and the benchmarks. Long-running, one thread: attaches
// the receive and send segments that boardlinkd made, watches evse_enable in the send
// record every 20 ms and takes one command per line on standard input. Each command is
// answered with one line "ok ..." or "error ..."; a reaction of its own (to evse_enable,
// the end of a board restart, or a simulator started over) prints an event line. End of
// input ends it. It starts with the vehicle unplugged and writes that state at once.
//
//   rating <A>      default_ampere = A x 10, dip_switch bits 2-3 set (capacity = default_ampere)
//   plug            Plugged 1, evse_state 2 (B)
//   evse_enable 1   (seen in the send record) Relay_on 1, evse_state 3 (C), main_state 1,
//                   PWM_on 1; act_power, irms1-3 (current_ampere x vrms1, per phase) and
//                   act_energy with the fraction in debug6 bits 11-15 rise while it draws
//   pause           evse_state 2, Relay_on 0, nothing drawn (main_state, PWM_on as enabled)
//   resume          back to drawing when enabled
//   evse_enable 0   Relay_on 0, PWM_on 0, main_state 0, evse_state 2 while plugged
//   pwm off|on      PWM_on 0 and current_ampere 0 (nothing offered, nothing drawn, evse_state
//                   and relay kept) | PWM_on as enabled, current_ampere back
//   ground on|off   fault bit 6 (ground_fault) 1, main_state 2, Relay_on 0, PWM_on 0,
//                   evse_state 2 while plugged | bit 6 cleared, state as before
//   unplug          Plugged 0, evse_state 1 (A), Relay_on 0, PWM_on 0, main_state 0
//   reboard [ms]    cb_ready 0 for ms (default 5000; the board offers nothing meanwhile),
//                   then cb_ready 1 and the event "board ready"
//   status          the fields as the player keeps them
//   quit            ends
// Events: "relay on", "relay off", "evse_enable N" (a change that moves no relay),
// "board ready", "board started over".
// A boardlinkd --beBBox started again writes its initial record over the vehicle's fields
// (unplugged, the simulator's energy counter). A vehicle stays as it is and a board's meter
// does not restart with its link daemon: once the record is the simulator's again, the player
// writes its state, its rating and its energy counter again ("board started over").
// corvexd reads the rating when the board turns active: set it before corvexd starts, or
// follow it with reboard. Every write is one field (segview's way), so the simulator's
// own fields in the same bytes stay as they are.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cb_inst.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "shm_field.h"

namespace {

constexpr int kPollMs = 20;
// Longer than corvexd's attempts to clear the send record of a board gone inactive (about
// 2 s): a board back sooner gets that record zeroed.
constexpr int kDefaultRestartMs = 5000;
constexpr size_t kMaxLine = 256;
constexpr uint16_t kDipSwitchOffset = 104;
constexpr uint16_t kDebug6HighByte = 99;  // bits 3-7: debug6 bits 11-15

using Clock = std::chrono::steady_clock;

void reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reply(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

const ShmField& rcvField(const char* name) {
    const ShmField* f = shm_field_find(kCbInstFields, name);
    if (!f) {
        std::fprintf(stderr, "evplayer: no receive field %s\n", name);
        std::abort();
    }
    return *f;
}

// Whole amperes in 1 .. 6553 (the field holds 0.1 A in 16 bits).
bool parseAmperes(const std::string& text, int* out) {
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 6553)
        return false;
    *out = value;
    return true;
}

bool parseMs(const std::string& text, int* out) {
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(text.c_str());
    return *out > 0;
}

// What the board shows for the vehicle, derived from the player's state and evse_enable.
struct BoardView {
    int pilot = 1;  // evse_state
    int plugged = 0;
    int relay = 0;
    int pwm = 0;
    int mainState = 0;
    int ground = 0;
    int cbReady = 1;
    bool drawing = false;
};

class Player {
public:
    Player(void* rcv, const void* snd) : rcv_(rcv), snd_(snd) {
        const Common_Shm_CB_Inst_S r = cb_inst_snapshot(rcv_);
        energyWh_ = r.measure_value.act_energy + (r.measure_value.debug6 >> 11) / 32.0;
        enable_ = readEnable();
        apply();
    }

    // False when the command ends the player.
    bool command(const std::string& line);
    // One round: evse_enable, the end of a restart, the meter.
    void tick();

private:
    int readEnable() const {
        return shm_field_get(snd_, *shm_field_find(kNbInstFields, "evse_enable")) != 0;
    }
    BoardView view() const;
    void apply();
    void set(const char* name, int64_t value) { shm_field_set(rcv_, rcvField(name), value); }
    int64_t get(const char* name) const { return shm_field_get(rcv_, rcvField(name)); }
    void meter(double seconds);
    void writeDraw(double amperes);
    void writeEnergy();
    void writeRating();
    bool startedOver() const;
    void offerFollowsPwm(bool wasOff);
    std::string status() const;

    void* rcv_;
    const void* snd_;
    bool plugged_ = false;
    bool paused_ = false;
    bool pwmOff_ = false;
    bool ground_ = false;
    bool restarting_ = false;
    Clock::time_point restartEnd_;
    int enable_ = 0;
    BoardView shown_;
    bool shownValid_ = false;
    int64_t savedOffer_ = 0;
    int rating_ = 0;  // amperes, 0 while none was set
    double energyWh_ = 0;
    Clock::time_point lastMeter_ = Clock::now();
};

BoardView Player::view() const {
    BoardView v;
    v.cbReady = restarting_ ? 0 : 1;
    v.ground = ground_ ? 1 : 0;
    v.plugged = plugged_ ? 1 : 0;
    v.pilot = plugged_ ? 2 : 1;
    const bool offered = enable_ && !restarting_;
    if (ground_) {
        v.mainState = 2;
        return v;
    }
    if (!plugged_ || !offered)
        return v;
    v.mainState = 1;
    v.pwm = pwmOff_ ? 0 : 1;
    if (!paused_) {
        v.pilot = 3;
        v.relay = 1;
        v.drawing = !pwmOff_;
    }
    return v;
}

// Writes the fields whose value the player changes, one field at a time. A fault is raised
// and the board leaves before the other fields change, and a fault is cleared and the board
// returns after them, so that a reader never sees the new pilot state without them.
void Player::apply() {
    const BoardView v = view();
    const BoardView& o = shown_;
    const bool all = !shownValid_;
    if (!all && v.ground && !o.ground)
        set("ground_fault", 1);
    if (!all && !v.cbReady && o.cbReady)
        set("cb_ready", 0);
    if (all || v.plugged != o.plugged)
        set("Plugged", v.plugged);
    if (all || v.pilot != o.pilot)
        set("evse_state", v.pilot);
    if (all || v.pwm != o.pwm)
        set("PWM_on", v.pwm);
    if (all || v.mainState != o.mainState)
        set("main_state", v.mainState);
    if (all || v.relay != o.relay)
        set("Relay_on", v.relay);
    if (all || (!v.ground && o.ground))
        set("ground_fault", v.ground);
    if (all || (v.cbReady && !o.cbReady))
        set("cb_ready", v.cbReady);
    if (all || v.drawing != o.drawing) {
        lastMeter_ = Clock::now();
        if (!v.drawing)
            writeDraw(0);
    }
    shown_ = v;
    shownValid_ = true;
    if (v.drawing)
        meter(0);
}

void Player::writeDraw(double amperes) {
    const int phases = get("three_phase") ? 3 : 1;
    const int64_t centivolts = get("vrms1");
    const double volts = centivolts > 0 ? centivolts / 100.0 : 230.0;
    const auto milliamps = static_cast<int64_t>(std::lround(amperes * 1000));
    set("act_power", std::lround(volts * amperes * phases));
    set("irms1", milliamps);
    set("irms2", phases == 3 ? milliamps : 0);
    set("irms3", phases == 3 ? milliamps : 0);
}

// While drawing: the current the pilot offers, and the energy it brings since the last round.
void Player::meter(double seconds) {
    const double amperes = get("current_ampere") / 10.0;
    writeDraw(amperes);
    const double watts = static_cast<double>(get("act_power"));
    energyWh_ += watts * seconds / 3600.0;
    if (energyWh_ > 4294967295.0)
        energyWh_ = 0;  // the register wraps
    writeEnergy();
}

void Player::writeEnergy() {
    const double whole = std::floor(energyWh_);
    const auto fraction = static_cast<unsigned>((energyWh_ - whole) * 32.0);
    set("act_energy", static_cast<int64_t>(whole));
    shm_update_bits(rcv_, kDebug6HighByte, 3, 5, fraction);
}

void Player::writeRating() {
    set("default_ampere", rating_ * 10);
    shm_update_bits(rcv_, kDipSwitchOffset, 2, 2, 3);
}

// The simulator's initial record stands where the player's fields were: the simulator never
// writes these fields otherwise. A record being taken over (no model yet) is not yet the
// simulator's; it writes the whole record before its model.
bool Player::startedOver() const {
    const Common_Shm_CB_Inst_S r = cb_inst_snapshot(rcv_);
    // The simulator's whole first record is there once it shows a ready board: the link
    // writes the ready bit's byte last.
    if (std::memcmp(r.model, "Simu", 5) != 0 || !r.cb_state.cb_ready)
        return false;
    return r.cb_state.Plugged != shown_.plugged || r.cb_state.Relay_on != shown_.relay ||
           r.cb_state.main_state != shown_.mainState || r.cb_state.cb_ready != shown_.cbReady ||
           get("ground_fault") != shown_.ground || (rating_ && r.default_ampere != rating_ * 10) ||
           r.measure_value.act_energy != static_cast<uint32_t>(std::floor(energyWh_));
}

void Player::tick() {
    const auto now = Clock::now();
    if (startedOver()) {
        if (rating_)
            writeRating();
        writeEnergy();
        const int relayBefore = shown_.relay;
        enable_ = readEnable();
        shownValid_ = false;
        apply();
        reply("board started over");
        if (shown_.relay != relayBefore)
            reply("relay %s", shown_.relay ? "on" : "off");
    }
    if (restarting_ && now >= restartEnd_) {
        restarting_ = false;
        const int relayBefore = shown_.relay;
        apply();
        reply("board ready");
        if (shown_.relay != relayBefore)
            reply("relay %s", shown_.relay ? "on" : "off");
    }
    const int enable = readEnable();
    if (enable != enable_) {
        enable_ = enable;
        const int relayBefore = shown_.relay;
        apply();
        if (shown_.relay != relayBefore)
            reply("relay %s", shown_.relay ? "on" : "off");
        else
            reply("evse_enable %d", enable);
    }
    if (shown_.drawing) {
        const double seconds = std::chrono::duration<double>(now - lastMeter_).count();
        lastMeter_ = now;
        meter(seconds);
    }
}

// Without PWM the pilot offers no current; the offer the simulator keeps from assign_ampere
// comes back with it, unless the simulator has written a new one meanwhile.
void Player::offerFollowsPwm(bool wasOff) {
    if (pwmOff_ && !wasOff) {
        savedOffer_ = get("current_ampere");
        set("current_ampere", 0);
    } else if (!pwmOff_ && wasOff) {
        if (get("current_ampere") == 0)
            set("current_ampere", savedOffer_);
        savedOffer_ = 0;
    }
}

std::string Player::status() const {
    const char pilots[] = "0ABCDEF";
    char text[200];
    std::snprintf(text, sizeof text,
                  "pilot %c plugged %d relay %s pwm %s main_state %d ground %s cb_ready %d "
                  "evse_enable %d energy %.3f",
                  pilots[shown_.pilot], shown_.plugged, shown_.relay ? "on" : "off",
                  shown_.pwm ? "on" : "off", shown_.mainState, shown_.ground ? "on" : "off",
                  shown_.cbReady, enable_, energyWh_);
    return text;
}

bool Player::command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return true;
    const std::string& verb = words[0];
    const size_t args = words.size() - 1;
    auto onOff = [&](bool* flag, bool onMeans) {
        if (args != 1 || (words[1] != "on" && words[1] != "off")) {
            reply("error usage: %s on|off", verb.c_str());
            return;
        }
        const bool before = *flag;
        *flag = (words[1] == "on") == onMeans;
        if (flag == &pwmOff_)
            offerFollowsPwm(before);
        apply();
        reply("ok %s %s", verb.c_str(), words[1].c_str());
    };
    if (verb == "rating") {
        int amperes = 0;
        if (args != 1 || !parseAmperes(words[1], &amperes)) {
            reply("error usage: rating <amperes 1-6553>");
            return true;
        }
        rating_ = amperes;
        writeRating();
        reply("ok rating %d A", amperes);
    } else if (verb == "plug" || verb == "unplug") {
        if (args != 0) {
            reply("error usage: %s", verb.c_str());
            return true;
        }
        plugged_ = verb == "plug";
        paused_ = false;
        apply();
        reply("ok %s", plugged_ ? "plugged" : "unplugged");
    } else if (verb == "pause" || verb == "resume") {
        if (args != 0) {
            reply("error usage: %s", verb.c_str());
            return true;
        }
        if (!plugged_) {
            reply("error no vehicle plugged");
            return true;
        }
        paused_ = verb == "pause";
        apply();
        reply("ok %s", paused_ ? "paused" : "resumed");
    } else if (verb == "pwm") {
        onOff(&pwmOff_, false);
    } else if (verb == "ground") {
        onOff(&ground_, true);
    } else if (verb == "reboard") {
        int ms = kDefaultRestartMs;
        if (args > 1 || (args == 1 && !parseMs(words[1], &ms))) {
            reply("error usage: reboard [milliseconds 1-999999]");
            return true;
        }
        restarting_ = true;
        restartEnd_ = Clock::now() + std::chrono::milliseconds(ms);
        apply();
        reply("ok board restarting");
    } else if (verb == "status") {
        reply("ok %s", status().c_str());
    } else if (verb == "quit") {
        reply("ok bye");
        return false;
    } else {
        reply(
            "error unknown command \"%.40s\": rating plug unplug pause resume pwm ground "
            "reboard status quit",
            verb.c_str());
    }
    return true;
}

// Splits standard input into lines; a line longer than kMaxLine is refused whole.
class LineReader {
public:
    // Lines read so far; a line that was too long is an empty optional, in its place.
    // False at end of input or on a read error.
    bool read(std::vector<std::optional<std::string>>* lines) {
        char buffer[512];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0) {
            if (!skipping_ && !pending_.empty())
                lines->push_back(pending_);
            pending_.clear();
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!skipping_)
                    lines->push_back(pending_);
                pending_.clear();
                skipping_ = false;
            } else if (!skipping_) {
                pending_.push_back(c == '\r' ? ' ' : c);
                if (pending_.size() > kMaxLine) {
                    pending_.clear();
                    skipping_ = true;
                    lines->push_back(std::nullopt);
                }
            }
        }
        return true;
    }

private:
    std::string pending_;
    bool skipping_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    if (argc != 1) {
        std::fprintf(stderr, "usage: evplayer (commands on standard input)\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (qv_shm_attach(QV_SHM_CB_RCV) != 0 || qv_shm_attach(QV_SHM_CB_SND) != 0) {
        std::fprintf(stderr,
                     "evplayer: the control-board segments do not exist; start boardlinkd "
                     "--beBBox first\n");
        return 1;
    }
    void* rcv = qv_shm_mapping[QV_SHM_CB_RCV].address;
    const Common_Shm_CB_Inst_S record = cb_inst_snapshot(rcv);
    if (std::memcmp(record.model, "Simu", 5) != 0) {
        std::fprintf(stderr, "evplayer: the board is not the simulator (model is not Simu)\n");
        return 1;
    }
    Player player(rcv, qv_shm_mapping[QV_SHM_CB_SND].address);
    LineReader reader;
    bool open = true;
    while (open) {
        pollfd fd{0, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kPollMs);
        if (ready > 0) {
            std::vector<std::optional<std::string>> lines;
            open = reader.read(&lines);
            for (const auto& line : lines) {
                if (!line) {
                    reply("error line longer than %zu characters", kMaxLine);
                } else if (!player.command(*line)) {
                    open = false;
                    break;
                }
            }
        } else if (ready < 0 && errno != EINTR) {
            break;
        }
        player.tick();
    }
    return 0;
}
