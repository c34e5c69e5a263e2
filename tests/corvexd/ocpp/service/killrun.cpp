// Kill run: a whole station (boardlinkd simulating the board, corvexd, the strict central
// system, the vehicle player) runs many sessions in a row; in each, corvexd is killed
// (SIGKILL) or boardlinkd restarted at a chosen moment. Afterwards every transaction message
// the central system received is checked and the figures are printed. Run by hand
// (scripts/killrun.sh), never by CTest.
//
//   killrun [sessions]   (or QV_KILLRUN_SESSIONS; default 60)
//   QV_KILLRUN_SEED      seed of the random moments (printed at the start)
//   QV_KILLRUN_KEEP      folder the station's logs and databases are copied to at the end
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "station_processes.h"
#include "wait_until.h"

namespace {

// Marker file read as the sign of an open transaction: charging() waits for it to appear, while
// stopBooked() and replayKill() wait for it to vanish. The path is the station's own, so it is
// looked up through root.
constexpr const char* kDyingGasp = "/mnt/config/ocpp/tmp/check_dying_gasp";
// Limit of one wait, not of a session: a session that chains several failing waits can take
// several times these 30 seconds.
constexpr int kStepMs = 30000;
// Session i (from 0) gets id 5000 + i, so session 60 gets 5059. The ids must stay above 0, because
// 0 is what a missing id reads as and what answeredAt() returns when nothing fits.
constexpr int kFirstId = 5000;
constexpr int kDefaultSessions = 60;

// The order here is also the order of the "moments" line at the end, since the counts are kept in
// a map sorted by this type.
enum class Moment { Charging, RelayOn, Offline, Replay, BoardLink };

const char* name(Moment m) {
    switch (m) {
        case Moment::Charging: return "charging";
        case Moment::RelayOn: return "relay-on";
        case Moment::Offline: return "offline";
        case Moment::Replay: return "replay";
        case Moment::BoardLink: return "boardlinkd";
    }
    return "?";
}

// Ten sessions: nine end in a kill of corvexd, one restarts boardlinkd.
constexpr Moment kCycle[] = {Moment::Charging, Moment::RelayOn,   Moment::Offline,
                             Moment::Charging, Moment::Replay,    Moment::BoardLink,
                             Moment::Charging, Moment::RelayOn,   Moment::Offline,
                             Moment::Replay};

// The first all-digit argument of the command line, else QV_KILLRUN_SESSIONS, else 60.
int sessionCount() {
    // A test body gets no argc and argv, so the arguments are read back from the kernel, which
    // separates them with NUL bytes.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    // Starts at 1 to skip the program's name. Options such as --gtest_color=no fail the all-digit
    // test and are passed over, so "killrun --gtest_color=no 20" runs 20 sessions.
    for (size_t i = 1; i < args.size(); ++i)
        if (!args[i].empty() &&
            std::all_of(args[i].begin(), args[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::atoi(args[i].c_str());
    const char* env = std::getenv("QV_KILLRUN_SESSIONS");
    return env && *env ? std::atoi(env) : kDefaultSessions;
}

// Giving the printed seed back repeats the delays that pick() draws, though not the exact
// scheduling of the processes.
unsigned seed() {
    const char* env = std::getenv("QV_KILLRUN_SEED");
    return env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10))
                       : std::random_device{}();
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (the milliseconds optional) in ms since 1970; -1 when unread.
int64_t textMs(const std::string& text) {
    struct tm t {};
    int ms = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &t.tm_year, &t.tm_mon,
                              &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &ms);
    // Six fields make a whole date and time; a seventh is the milliseconds.
    if (n < 6)
        return -1;
    // struct tm counts years from 1900 and months from 0. timegm() reads the fields as UTC, so the
    // machine's time zone does not shift the result: "1970-01-01T00:00:01.250Z" gives 1 * 1000 +
    // 250 = 1250.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t)) * 1000 + (n == 7 ? ms : 0);
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One round of the run. The test body sets index, moment, id and tag before the session, the
// moment's method writes the note, and failures and board are filled in once settle() has
// returned.
struct Session {
    int index = 0;
    Moment moment = Moment::Charging;
    int id = 0;
    std::string tag;
    std::string note;
    int failures = 0;
    double board = 0;  // what the board counted over the session
};

// A transaction call as the central system received it; position: its event's number.
struct Received {
    std::string action;
    QJsonObject payload;
    // Index in the full list of central->events(), not among the transaction calls alone. The same
    // scale is used by `answered`, so the two can be compared.
    size_t position = 0;
};

// Fixture that keeps one station alive over all sessions. The helpers are void methods using
// ASSERT, which leaves only the method it stands in; callers therefore wrap them in
// ASSERT_NO_FATAL_FAILURE to stop as well.
class KillRun : public SessionEndToEnd {
protected:
    // The copy comes after the base class has finished its teardown, so it depends on root's files
    // still being there at that point.
    void TearDown() override {
        SessionEndToEnd::TearDown();
        keepLogs();
    }

    // ---- The player ----
    std::string command(const std::string& text) {
        player->send(text + "\n");
        return playerLine();
    }
    // Every line the player wrote so far is read; earlier events are dropped.
    void syncPlayer() {
        // Called at the start of a session, so that a "relay on" left from the session before
        // cannot satisfy this session's playerEvent().
        command("status");
        events.clear();
    }
    // Waits for an event line of the player (kept or still to come), and consumes it.
    bool playerEvent(const std::string& event, int timeoutMs = kStepMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Kept events are searched before the clock is looked at, so an event that is already
        // there is found even when the time is up.
        for (;;) {
            const auto it = std::find(events.begin(), events.end(), event);
            if (it != events.end()) {
                // Everything before the match goes too: from {a, relay on, b} a wait for "relay
                // on" leaves {b}. Events must therefore be waited for in the order they happen.
                events.erase(events.begin(), it + 1);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            const std::string line = player->line();
            if (line == "<none>")
                sleepMs(10);
            else
                events.push_back(line);
        }
    }

    // ---- The station ----
    // StartTransaction answered with this id from now on; noted to map the starts received.
    void answerStartWith(int transactionId) {
        // Must run before the session's card is shown, or the start would be answered with the id
        // of the session before.
        answerAll({{"StartTransaction",
                    QJsonObject{{"transactionId", transactionId},
                                {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}});
        // The current event count is the index the next event will get. With 12 events recorded,
        // the entry (12, id) covers event 12 and all later ones until the next entry.
        answered.emplace_back(central->events().size(), transactionId);
    }
    int queuedMessages() { return std::atoi(sql("SELECT count(*) FROM transaction_list;").c_str()); }
    // Rows with one operation code. The sessions wait on code 1 after the card, on code 2 for a
    // reading and on code 0 after the unplug.
    int queued(int operation) {
        return std::atoi(sql("SELECT count(*) FROM transaction_list WHERE operation = " +
                             std::to_string(operation) + ";")
                             .c_str());
    }
    // The kill is counted only when killDaemon() raised no fatal failure, so the total printed at
    // the end holds completed kills.
    void killStation() {
        ASSERT_NO_FATAL_FAILURE(killDaemon());
        ++kills;
    }
    // The flag tells settle() that the central system still has to be started if the session
    // breaks off before centralBack().
    void centralAway() {
        central->stop();
        centralUp = false;
    }
    // When the start fails the flag stays false, and settle() tries once more.
    void centralBack() {
        ASSERT_TRUE(central->start());
        centralUp = true;
    }
    // Kills boardlinkd and starts it again `gapMs` later, corvexd held while the new
    // simulator's record is written over by the player.
    void restartBoardLink(int gapMs) {
        ASSERT_EQ(::kill(board->pid(), SIGKILL), 0);
        // A process ended by a signal is reported here as 128 plus the signal's number, 137 for
        // SIGKILL. Any other value means that boardlinkd ended in some other way.
        ASSERT_EQ(board->wait(10000), 128 + SIGKILL);
        // With the pointer empty, settle() can tell that a board is needed if a later step fails
        // before the new one is up.
        board.reset();
        sleepMs(gapMs);
        // Dropped before the new simulator starts, so that no event kept from the old one is taken
        // for one of its own.
        events.clear();
        // A stopped process keeps its state but does not run, so corvexd cannot act on the new
        // simulator's first values before the player has replaced them.
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        board = startSimulatedBoard(root);
        // The result is only stored here and asserted after SIGCONT; asserting at once would leave
        // corvexd stopped when the new board fails to come up.
        const bool over = board && waitForEvent("board started over");
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        ++boardRestarts;
        ASSERT_TRUE(over) << root.readFile("/tmp/boardlinkd.log");
    }

    // ---- What the central system received ----
    std::vector<QJsonObject> stopsOf(int id) const {
        // toInt() gives 0 for a missing or non-numeric id, so such a stop never matches a
        // session's id.
        std::vector<QJsonObject> out;
        for (const QJsonObject& s : central->calls("StopTransaction"))
            if (s.value("transactionId").toInt() == id)
                out.push_back(s);
        return out;
    }
    // Searched by card because a StartTransaction carries no transaction id; that comes only with
    // the answer. Each session has its own tag, so an earlier start cannot match.
    bool startedWith(const std::string& tag) const {
        for (const QJsonObject& s : central->calls("StartTransaction"))
            if (text(s.value("idTag")) == tag)
                return true;
        return false;
    }
    bool waitForStop(int id) {
        return waitUntil([&] { return !stopsOf(id).empty(); }, kStepMs, 50);
    }
    // The last status of connector 1 told.
    std::string connectorStatus() const {
        // Later messages overwrite earlier ones. The result is empty when connector 1 has not been
        // reported yet, which does not pass for "Available".
        std::string last;
        for (const QJsonObject& p : central->calls("StatusNotification"))
            if (p.value("connectorId").toInt() == 1)
                last = text(p.value("status"));
        return last;
    }

    // ---- Steps of a session ----
    // Charging: started, the outlet on, the register rising.
    void charging(const Session& s, bool online) {
        // Leaves the car plugged in and charging. Online, the start must have reached the central
        // system before the relay is waited for; offline, that step is skipped because nothing can
        // arrive.
        ASSERT_EQ(command("plug"), "ok plugged");
        ASSERT_NO_FATAL_FAILURE(card(s.tag));
        if (online) {
            ASSERT_TRUE(waitUntil([&] { return startedWith(s.tag); }, kStepMs, 50)) << logTail();
        }
        ASSERT_TRUE(playerEvent("relay on")) << logTail();
        ASSERT_TRUE(waitUntil([&] { return root.exists(kDyingGasp); }, kStepMs));
        // The rise is measured from a reading taken after the relay closed: from 100 the register
        // must reach 102. The kill that follows thus hits a session that has already counted
        // energy.
        const double energy = stationRegister();
        ASSERT_TRUE(waitUntil([&] { return stationRegister() >= energy + 2; }, kStepMs));
        // Online, the row with code 1 must be gone, so the later kill does not fall between the
        // start and the recording of its answer. Offline, it must be there, so that the kill finds
        // the start still queued.
        if (online) {
            ASSERT_TRUE(waitUntil([&] { return queued(1) == 0; }, kStepMs));
        } else {
            ASSERT_TRUE(waitUntil([&] { return queued(1) >= 1; }, kStepMs));
        }
    }
    // After a kill while charging: the outlet off, the PowerLoss stop booked.
    void stopBooked() {
        // Asked after the restart: first corvexd must have told the board to switch off, then the
        // marker must be gone. Only the second shows that the transaction was closed on the
        // station's side.
        ASSERT_TRUE(waitUntil([] { return sentToBoard("evse_enable") == 0; }, kStepMs))
            << logTail();
        ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kStepMs)) << logTail();
    }
    // Both waits are needed. A stop can have been received while its row still waits for the
    // answer to be recorded, and going on then would carry the row into the next session.
    void delivered(const Session& s) {
        ASSERT_TRUE(waitForStop(s.id)) << logTail();
        ASSERT_TRUE(waitUntil([&] { return queueEmpty(); }, kStepMs)) << "the queue kept rows";
    }

    void chargingKill(Session& s) {
        ASSERT_NO_FATAL_FAILURE(charging(s, true));
        // The kill falls anywhere from at once to two seconds after charging() has seen the
        // register rise.
        const int after = pick(0, 2000);
        sleepMs(after);
        ASSERT_NO_FATAL_FAILURE(killStation());
        const int down = pick(500, 3000);
        sleepMs(down);
        // Written before the restart, so the session's line tells the chosen moment even when a
        // later step fails.
        s.note = "killed " + std::to_string(after) + " ms into the charge, down " +
                 std::to_string(down) + " ms";
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_NO_FATAL_FAILURE(stopBooked());
        ASSERT_NO_FATAL_FAILURE(delivered(s));
        expectReason(s, "PowerLoss");
    }

    // Unlike chargingKill(), this waits for neither the start's arrival nor any energy. The kill
    // comes within 100 ms of the relay closing, when the start may or may not have been received.
    void relayOnKill(Session& s) {
        ASSERT_EQ(command("plug"), "ok plugged");
        ASSERT_NO_FATAL_FAILURE(card(s.tag));
        ASSERT_TRUE(playerEvent("relay on")) << logTail();
        const int after = pick(0, 100);
        sleepMs(after);
        ASSERT_NO_FATAL_FAILURE(killStation());
        // The start is looked up between the kill and the restart, because the restarted station
        // sends a queued start again and would hide what had arrived before.
        s.note = "killed " + std::to_string(after) + " ms after relay on, booked start " +
                 (startedWith(s.tag) ? "received" : "not received") + " then";
        sleepMs(1000);
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_NO_FATAL_FAILURE(stopBooked());
        ASSERT_NO_FATAL_FAILURE(delivered(s));
        expectReason(s, "PowerLoss");
    }

    // The central system stays away through the charge, the kill and the restart, and comes back
    // only after the stop is booked. Start and stop must therefore both outlive the kill in the
    // queue.
    void offlineKill(Session& s) {
        centralAway();
        // The station sees the connection close before the card.
        sleepMs(500);
        ASSERT_NO_FATAL_FAILURE(charging(s, false));
        const int after = pick(0, 2000);
        sleepMs(after);
        ASSERT_NO_FATAL_FAILURE(killStation());
        const int down = pick(500, 3000);
        sleepMs(down);
        s.note = "killed " + std::to_string(after) + " ms into the offline charge, down " +
                 std::to_string(down) + " ms";
        // The central system is still down at this point, so this restart passes false where the
        // other sessions use the default.
        ASSERT_NO_FATAL_FAILURE(startAgain(false));
        ASSERT_NO_FATAL_FAILURE(stopBooked());
        ASSERT_NO_FATAL_FAILURE(centralBack());
        ASSERT_NO_FATAL_FAILURE(delivered(s));
        expectReason(s, "PowerLoss");
    }

    // Ended by the unplug while the central system is away (from before the card, or from
    // after the answered start), then killed while the queue is replayed.
    void replayKill(Session& s, bool awayFromStart) {
        // Away from the card on, the start itself waits in the queue. Otherwise charging() runs
        // online and has its start answered before the central system leaves, so the replay holds
        // only what came later.
        if (awayFromStart) {
            centralAway();
            sleepMs(500);
        }
        ASSERT_NO_FATAL_FAILURE(charging(s, !awayFromStart));
        if (!awayFromStart)
            centralAway();
        // A reading booked while away.
        ASSERT_TRUE(waitUntil([&] { return queued(2) >= 1; }, kStepMs));
        ASSERT_EQ(command("unplug"), "ok unplugged");
        ASSERT_TRUE(waitUntil([&] { return queued(0) >= 1; }, kStepMs)) << logTail();
        ASSERT_TRUE(waitUntil([&] { return !root.exists(kDyingGasp); }, kStepMs)) << logTail();
        // Counted once the transaction is closed and before the central system is back, so that
        // the replay cannot have shortened the queue yet.
        const int rows = queuedMessages();
        // Earlier connections stay in the event list, so the wait below asks for one more than
        // there were: with 7 recorded it needs the 8th.
        const size_t connected = central->events("connected").size();
        const size_t before = transactionCalls().size();
        ASSERT_NO_FATAL_FAILURE(centralBack());
        ASSERT_TRUE(central->waitForEvents("connected", connected + 1, kStepMs)) << logTail();
        // The replay follows the registration: killed once its first message is delivered.
        ASSERT_TRUE(waitUntil([&] { return queuedMessages() < rows; }, kStepMs, 1)) << logTail();
        const int after = pick(0, 300);
        sleepMs(after);
        ASSERT_NO_FATAL_FAILURE(killStation());
        // Taken after the kill, when the station can send nothing more. It can exceed the number
        // of rows removed, because a message may be received before its answer is recorded.
        const size_t arrived = transactionCalls().size() - before;
        const int down = pick(500, 1500);
        sleepMs(down);
        s.note = std::string(awayFromStart ? "away from the card" : "away after the start") +
                 ", killed " + std::to_string(after) + " ms after the first replayed message: " +
                 std::to_string(arrived) + " of " + std::to_string(rows) +
                 " queued messages received then, down " + std::to_string(down) + " ms";
        // The stop was booked by the unplug before the kill, so its reason must still be
        // EVDisconnected after the restart and not PowerLoss.
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_NO_FATAL_FAILURE(delivered(s));
        expectReason(s, "EVDisconnected");
    }

    // Here corvexd lives on and the transaction must too: the relay closes again, the register
    // rises from a new baseline, no stop has been sent, and the unplug alone ends the session.
    void boardLinkRestart(Session& s) {
        ASSERT_NO_FATAL_FAILURE(charging(s, true));
        sleepMs(pick(0, 2000));
        const int gap = pick(200, 3000);
        ASSERT_NO_FATAL_FAILURE(restartBoardLink(gap));
        s.note = "boardlinkd down " + std::to_string(gap) + " ms";
        ASSERT_TRUE(waitUntil([] { return boardAnswer("Relay_on") == 1; }, kStepMs))
            << "evse_enable " << sentToBoard("evse_enable") << "\n" << logTail();
        // Read after the restart, so the rise that follows can only come from charging on the new
        // board.
        const double energy = stationRegister();
        ASSERT_TRUE(waitUntil([&] { return stationRegister() >= energy + 2; }, kStepMs))
            << "the register stands at " << energy;
        // EXPECT and not ASSERT: after a wrong stop the session still goes through the unplug and
        // the delivery check.
        EXPECT_TRUE(stopsOf(s.id).empty()) << "stopped by the board's restart";
        ASSERT_EQ(command("unplug"), "ok unplugged");
        ASSERT_NO_FATAL_FAILURE(delivered(s));
        expectReason(s, "EVDisconnected");
    }

    // Looks at the first copy only. The absence of a stop is reported by delivered(), and further
    // copies are compared at the end of the run.
    void expectReason(const Session& s, const char* reason) {
        const std::vector<QJsonObject> stops = stopsOf(s.id);
        if (!stops.empty()) {
            EXPECT_EQ(text(stops.front().value("reason")), reason) << compact(stops.front());
        }
    }

    // Whatever a session left: processes back, vehicle away, queue empty, connector free.
    void settle() {
        // A session may have broken off at any step, so each part is looked at for itself, with
        // EXPECT so that one failure does not skip the rest. The central system and the board come
        // first because the restarted corvexd needs them.
        if (!centralUp) {
            EXPECT_TRUE(central->start());
            centralUp = true;
        }
        if (!board) {
            board = startSimulatedBoard(root);
            EXPECT_NE(board, nullptr);
        }
        // A dead corvexd is started anew. A living one gets SIGCONT in case the session ended
        // while it was held; a process that already runs is not disturbed by it.
        if (daemon == 0 || !processAlive(daemon)) {
            daemon = 0;
            startAgain();
        } else {
            ::kill(daemon, SIGCONT);
        }
        // Sessions that have already unplugged pass here too, so the player must give the same
        // answer when no car is connected.
        EXPECT_EQ(command("unplug"), "ok unplugged");
        EXPECT_TRUE(waitUntil([&] { return queueEmpty(); }, kStepMs)) << "the queue kept rows";
        EXPECT_TRUE(waitUntil([&] { return connectorStatus() == "Available"; }, kStepMs, 50))
            << statusText();
        EXPECT_TRUE(waitUntil([] { return sentToBoard("evse_enable") == 0; }, kStepMs));
    }

    void runSession(Session& s) {
        // The id must be in place before the moment's method shows the card.
        answerStartWith(s.id);
        syncPlayer();
        switch (s.moment) {
            case Moment::Charging: chargingKill(s); break;
            case Moment::RelayOn: relayOnKill(s); break;
            case Moment::Offline: offlineKill(s); break;
            // Replay sessions alternate. The counter starts at 0, so session 5 is away from the
            // card on and session 10 goes away after the start.
            case Moment::Replay: replayKill(s, (replays++ % 2) == 0); break;
            case Moment::BoardLink: boardLinkRestart(s); break;
        }
    }

    // ---- The checks at the end ----
    std::vector<Received> transactionCalls() const {
        // Filters the events but keeps each one's index in the whole list, which answeredAt() and
        // the order check of the readings rely on.
        std::vector<Received> out;
        const std::vector<QJsonObject> all = central->events();
        for (size_t i = 0; i < all.size(); ++i) {
            const QJsonObject& e = all[i];
            const std::string action = text(e.value("action"));
            if (e.value("event") == "call" &&
                (action == "StartTransaction" || action == "StopTransaction" ||
                 action == "MeterValues"))
                out.push_back({action, e.value("payload").toObject(), i});
        }
        return out;
    }
    // The id the StartTransaction received at that event was answered with.
    int answeredAt(size_t position) const {
        // Entries are added in rising order, so the last one not beyond the position wins: with
        // (12, 5000) and (40, 5001), event 39 gives 5000 and event 40 gives 5001. This holds only
        // if settle() has emptied the queue before the next id is set.
        int id = 0;
        for (const auto& a : answered)
            if (a.first <= position)
                id = a.second;
        return id;
    }

    // Both ends are included. A session that breaks off early makes fewer draws, which shifts the
    // delays of all sessions after it, even with the same seed.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    void keepLogs() {
        const char* keep = std::getenv("QV_KILLRUN_KEEP");
        if (!keep || !*keep)
            return;
        namespace fs = std::filesystem;
        std::error_code ec;
        // The target folder is deleted with all its contents before the copy, so QV_KILLRUN_KEEP
        // must name a folder that holds nothing else of worth. With the error code passed in, a
        // failure here does not throw.
        fs::remove_all(keep, ec);
        for (const char* folder : {"/mnt/config/ocpp/log", "/mnt/config/ocpp/database",
                                   "/mnt/config/ocpp/tmp", "/mnt/config/qv", "/tmp"}) {
            const fs::path from = root.real(folder);
            if (!fs::is_directory(from, ec))
                continue;
            for (auto it = fs::recursive_directory_iterator(from, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                // Links are left out, as are sockets, pipes and devices, which cannot be copied as
                // files.
                if (!it->is_regular_file(ec) || it->is_symlink(ec))
                    continue;
                // Rebuilds the station's layout: a.log from /mnt/config/ocpp/log lands in
                // <keep>/mnt/config/ocpp/log/a.log. relative_path() takes off the leading slash;
                // joining an absolute path would throw away the target folder.
                const fs::path to = fs::path(keep) / fs::path(folder).relative_path() /
                                    fs::relative(it->path(), from, ec);
                fs::create_directories(to.parent_path(), ec);
                fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
            }
        }
        std::printf("kill run: logs kept in %s\n", keep);
    }

    std::mt19937 random;
    std::vector<std::pair<size_t, int>> answered;  // (event number, id) from then on
    bool centralUp = true;
    int kills = 0;
    int boardRestarts = 0;
    int replays = 0;
};

TEST_F(KillRun, Sessions) {
    const int count = sessionCount();
    const unsigned seedValue = seed();
    random.seed(seedValue);
    std::printf("kill run: %d sessions, seed %u\n", count, seedValue);
    std::fflush(stdout);

    boot({"ResumeCharging=0"});
    // An ASSERT inside boot() leaves only boot(), so its failure has to be asked for here before
    // any session starts.
    ASSERT_FALSE(HasFatalFailure());
    const double boardBefore = boardEnergy();
    // Collects the results of the running test; the growth of its part count over a session gives
    // that session's failures.
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();

    std::vector<Session> sessions;
    std::map<Moment, int> perMoment;
    for (int i = 0; i < count; ++i) {
        Session s;
        s.index = i + 1;
        // The cycle has ten entries, so session 11 begins again with the first.
        s.moment = kCycle[i % (sizeof kCycle / sizeof kCycle[0])];
        s.id = kFirstId + i;
        s.tag = "KR-" + std::to_string(i + 1);
        ++perMoment[s.moment];
        SCOPED_TRACE("session " + std::to_string(s.index) + " (" + name(s.moment) + ", id " +
                     std::to_string(s.id) + ")");
        const int partsBefore = result->total_part_count();
        const double sessionBefore = boardEnergy();
        // Not wrapped in ASSERT_NO_FATAL_FAILURE on purpose: a session that breaks off is tidied
        // up by settle() and the run goes on.
        runSession(s);
        settle();
        // Read after settle(), when the outlet is off, so the energy delivered up to the
        // switch-off is included.
        s.board = boardEnergy() - sessionBefore;
        s.failures = result->total_part_count() - partsBefore;
        std::printf("kill run: session %d/%d %-10s id %d: %s%s\n", s.index, count,
                    name(s.moment), s.id, s.failures ? "FAILED " : "ok ", s.note.c_str());
        std::fflush(stdout);
        sessions.push_back(s);
    }

    // Everything delivered, the outlet off.
    EXPECT_TRUE(waitUntil([&] { return queueEmpty(); }, kStepMs)) << "the queue kept rows";
    for (const Session& s : sessions)
        EXPECT_TRUE(waitForStop(s.id)) << "no StopTransaction for " << s.id;
    EXPECT_TRUE(waitUntil([] { return sentToBoard("evse_enable") == 0; }, kStepMs));
    const double counted = boardEnergy() - boardBefore;

    // Taken after the waits above, so that late deliveries are part of what is checked.
    const std::vector<Received> calls = transactionCalls();
    std::map<int, std::vector<Received>> starts, stops;
    std::vector<Received> meters;
    size_t metersWithId = 0;
    // Starts are grouped by the id they were answered with, stops by the id they carry themselves.
    // Comparing the two maps shows whether the station kept the id it was given.
    for (const Received& c : calls) {
        if (c.action == "StartTransaction")
            starts[answeredAt(c.position)].push_back(c);
        else if (c.action == "StopTransaction")
            stops[c.payload.value("transactionId").toInt()].push_back(c);
        else {
            meters.push_back(c);
            // Readings without a transactionId count in the total but are skipped by the checks
            // further down.
            metersWithId += c.payload.contains("transactionId") ? 1 : 0;
        }
    }
    size_t startCount = 0, stopCount = 0;
    for (const auto& [id, list] : starts)
        startCount += list.size();
    for (const auto& [id, list] : stops)
        stopCount += list.size();

    // One start per session, with its card; one stop per answered id.
    std::vector<std::string> doubles, repeats, orphans, missing, badMeters;
    std::map<std::string, int> reasons;
    for (const Session& s : sessions) {
        SCOPED_TRACE("session " + std::to_string(s.index) + " (" + name(s.moment) + ")");
        const auto it = starts.find(s.id);
        EXPECT_TRUE(it != starts.end()) << "no StartTransaction answered with " << s.id;
        if (it != starts.end()) {
            EXPECT_EQ(text(it->second.front().payload.value("idTag")), s.tag);
        }
    }
    // A message sent again whole is a repeat: its answer was not recorded before the kill,
    // and the queue sends it once more. Copies that differ are a fault.
    const auto check = [&](const char* action, int id, const std::vector<Received>& list) {
        if (list.size() <= 1)
            return;
        // Whole payloads are compared, so a copy with only another timestamp or meter value
        // already counts as differing.
        const bool same = std::all_of(list.begin(), list.end(), [&](const Received& r) {
            return r.payload == list.front().payload;
        });
        const std::string entry =
            std::string(action) + " " + std::to_string(id) + " x" + std::to_string(list.size());
        (same ? repeats : doubles).push_back(entry);
        EXPECT_TRUE(same) << action << " of " << id << " sent in differing copies";
    };
    for (const auto& [id, list] : starts) {
        check("StartTransaction", id, list);
        const auto stop = stops.find(id);
        if (stop == stops.end())
            missing.push_back(std::to_string(id));
        else
            check("StopTransaction", id, stop->second);
        EXPECT_NE(stop, stops.end()) << "no StopTransaction of " << id;
    }
    for (const auto& [id, list] : stops) {
        for (const Received& r : list)
            ++reasons[text(r.payload.value("reason"))];
        // A stop that carries no usable id lands under 0 and is reported here as well.
        if (!starts.count(id)) {
            orphans.push_back(std::to_string(id) + " x" + std::to_string(list.size()));
            ADD_FAILURE() << "StopTransaction of " << id << " that no start was answered with: "
                          << compact(list.front().payload);
        }
    }

    // Readings: a known id, before its stop, dated no later than it.
    for (const Received& m : meters) {
        if (!m.payload.contains("transactionId"))
            continue;
        const int id = m.payload.value("transactionId").toInt();
        std::string fault;
        const auto stop = stops.find(id);
        if (id == 0)
            fault = "transactionId 0";
        else if (!starts.count(id))
            fault = "no start answered with this id";
        else if (stop != stops.end()) {
            // Measured against the first copy of the stop, so a repeated stop does not excuse a
            // late reading.
            if (stop->second.front().position < m.position)
                fault = "received after its StopTransaction";
            const int64_t stopMs = textMs(text(stop->second.front().payload.value("timestamp")));
            for (const QJsonValue& v : m.payload.value("meterValue").toArray()) {
                const std::string stamp = text(v.toObject().value("timestamp"));
                // A reading with the same time as the stop is accepted. Faults of one message are
                // joined with "; ", so a late arrival and a late date both show.
                if (textMs(stamp) > stopMs)
                    fault += std::string(fault.empty() ? "" : "; ") + "dated " + stamp +
                             ", after its stop " +
                             text(stop->second.front().payload.value("timestamp"));
            }
        }
        if (!fault.empty()) {
            badMeters.push_back(std::to_string(id) + ": " + fault);
            ADD_FAILURE() << "MeterValues " << fault << ": " << compact(m.payload);
        }
    }

    // Energy: what the board counted against what the transactions report.
    double reported = 0;
    // Only the first copy of each start and stop is used, so repeats do not count twice: a start
    // at 120 and a stop at 125 add 5 Wh.
    for (const auto& [id, list] : starts) {
        const auto stop = stops.find(id);
        if (stop != stops.end())
            reported += stop->second.front().payload.value("meterStop").toDouble() -
                        list.front().payload.value("meterStart").toDouble();
    }
    // The tolerance is 1 Wh per session for the rounding of whole meter values, so 60 sessions may
    // differ by 60 Wh in total.
    EXPECT_NEAR(reported, counted, count) << "board counted " << counted << " Wh, reported "
                                          << reported << " Wh";
    // Sessions whose own figures stray by more than their whole-Wh rounding, for the story.
    std::vector<std::string> strays;
    for (const Session& s : sessions) {
        const auto start = starts.find(s.id);
        const auto stop = stops.find(s.id);
        if (start == starts.end() || stop == stops.end())
            continue;
        const double own = stop->second.front().payload.value("meterStop").toDouble() -
                           start->second.front().payload.value("meterStart").toDouble();
        // For the printout only, with no failure raised. A reported 5 Wh against 4.3 on the board
        // passes; against 3.8 the gap of 1.2 is listed.
        if (std::fabs(own - s.board) > 1.0) {
            char line[160];
            std::snprintf(line, sizeof line, "%d (%s) reported %.0f, board %.3f", s.index,
                          name(s.moment), own, s.board);
            strays.push_back(line);
        }
    }

    // Counts faults raised while a session ran; those found by the checks after the loop are not
    // added to any session.
    int failedSessions = 0;
    std::string failedList;
    for (const Session& s : sessions)
        if (s.failures) {
            ++failedSessions;
            failedList += (failedList.empty() ? "" : ", ") + std::to_string(s.index) + " (" +
                          name(s.moment) + ")";
        }
    std::string reasonText;
    for (const auto& [reason, n] : reasons)
        reasonText += (reasonText.empty() ? "" : " ") + reason + "=" + std::to_string(n);
    std::string momentText;
    for (const auto& [moment, n] : perMoment)
        momentText += (momentText.empty() ? "" : " ") + std::string(name(moment)) + "=" +
                      std::to_string(n);
    const auto listed = [](const std::vector<std::string>& items) {
        return items.empty() ? std::string("none") : joined(items);
    };

    std::printf("\n");
    std::printf("kill run: sessions=%d corvexd kills=%d boardlinkd restarts=%d\n", count, kills,
                boardRestarts);
    std::printf("  moments: %s\n", momentText.c_str());
    std::printf("  StartTransaction=%zu StopTransaction=%zu MeterValues=%zu (with transactionId %zu)\n",
                startCount, stopCount, meters.size(), metersWithId);
    std::printf("  stop reasons: %s\n", reasonText.c_str());
    std::printf("  starts without a stop: %s\n", listed(missing).c_str());
    std::printf("  stops without a start: %s\n", listed(orphans).c_str());
    std::printf("  repeats (sent again whole after a kill): %s\n", listed(repeats).c_str());
    std::printf("  doubles (differing copies): %s\n", listed(doubles).c_str());
    // The string made by joined() lives until the printf() call is over, so its c_str() may be
    // used inside the call.
    std::printf("  faulty MeterValues: %zu%s%s\n", badMeters.size(), badMeters.empty() ? "" : ": ",
                badMeters.empty() ? "" : joined(badMeters).c_str());
    std::printf("  energy: board counted %.3f Wh, transactions reported %.3f Wh, difference %.3f Wh\n",
                counted, reported, reported - counted);
    std::printf("  sessions whose energy strays over 1 Wh: %s\n", listed(strays).c_str());
    std::printf("  sessions with faults: %d%s%s\n", failedSessions, failedList.empty() ? "" : ": ",
                failedList.c_str());
    std::fflush(stdout);
}

}  // namespace
