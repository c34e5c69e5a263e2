// The local reader on the test's main thread against the pty emulators: probing,
// polling, presented and held cards, failures, alarms and the REYAX files.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "localcardreader.h"
#include "qt_test_app.h"
#include "reader_emulator.h"
#include "sandbox.h"
#include "serialport.h"

namespace {

using Log = std::vector<std::string>;

// Drives the reader by direct calls to readIdtag(), so a test decides when a poll happens. The
// emulator logs frames and waits in one list, which lets tests check their order.
class LocalReaderTest : public SandboxTest {
protected:
    void start(ReaderEmulator::Responder responder) {
        emulator.setResponder(std::move(responder));
        reader = std::make_unique<LocalCardReader>(nullptr);
        // The spies are attached before anything is polled, so that the state change of the first
        // probe is recorded too.
        states = std::make_unique<QSignalSpy>(reader.get(), &CardReader::stateChanged);
        cards = std::make_unique<QSignalSpy>(reader.get(), &CardReader::idtagChanged);
        held = std::make_unique<QSignalSpy>(reader.get(), &CardReader::OnLongScanArchived);
    }
    // Enables the reader and runs the first poll, which probes.
    void probe(ReaderEmulator::Responder responder) {
        start(std::move(responder));
        reader->setEnabled(true);
        reader->readIdtag();
    }
    std::vector<int> stateList() const {
        // The signal arguments arrive as QVariants; as plain ints they can be compared with a
        // braced list.
        std::vector<int> out;
        for (const QList<QVariant>& args : *states)
            out.push_back(args.at(0).value<ReaderState>());
        return out;
    }
    static QString firstText(const QSignalSpy& spy) { return spy.at(0).at(0).toString(); }

    // Members are destroyed in reverse order: the spies, the reader, the emulator and last this
    // state, whose address the responder holds.
    ModuleState state;
    ReaderEmulator emulator{ReaderEmulator::Family::Mixed};
    std::unique_ptr<LocalCardReader> reader;  // destroyed before the emulator
    std::unique_ptr<QSignalSpy> states, cards, held;
};

TEST_F(LocalReaderTest, ProbeFindsTheFamilyThatAnswers) {
    struct Case {
        const char* name;
        ReaderEmulator::Responder (*module)(ModuleState*);
        int family;
    };
    const Case cases[] = {
        {"REYAX", reyaxModule, 1}, {"ELATEC", elatecModule, 3}, {"E680", e680Module, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root and emulated line, so that nothing from the previous family
        // can answer.
        SandboxRoot caseRoot;
        ReaderEmulator caseEmulator(ReaderEmulator::Family::Mixed);
        caseEmulator.setResponder(c.module(&state));
        // The family found is kept in a global that outlives the reader; clearing it makes the
        // later check depend on this case's own probe.
        module = 0;
        LocalCardReader caseReader(nullptr);
        QSignalSpy caseStates(&caseReader, &CardReader::stateChanged);
        caseReader.setEnabled(true);
        // Polling counts as on as soon as the reader is enabled, before the first poll has opened
        // a port.
        EXPECT_TRUE(caseReader.isPolling());
        caseReader.readIdtag();
        EXPECT_EQ(c.family, module);
        EXPECT_EQ(READY, caseReader.state());
        EXPECT_TRUE(caseReader.isOpened());
        // A single change: a family found late in the probe must not be preceded by a report of
        // failure.
        ASSERT_EQ(1, caseStates.size());
        EXPECT_EQ(READY, caseStates.at(0).at(0).value<ReaderState>());
        EXPECT_EQ("Built-in RFID", caseReader.name());
    }
}

TEST_F(LocalReaderTest, SilentLineFindsNoFamily) {
    // A null responder leaves every request unanswered.
    probe(nullptr);
    EXPECT_EQ(0, module);
    EXPECT_EQ(FAILED, reader->state());
    EXPECT_FALSE(reader->isOpened());
    EXPECT_EQ(stateList(), (std::vector<int>{FAILED}));

    // The families are tried in the order REYAX, ELATEC, E680. The waits add up to 1000 + 5 * 1700
    // + 100 + 5 * 800 + 100 + 40 = 13740 ms. The E680 is tried just once, with its key load.
    Log expected{"wait 1000"};  // reset: closed, then 1 s
    for (int i = 0; i < 5; ++i) {
        expected.insert(expected.end(), {"tx AT+VER\r\n", "wait 200", "wait 500", "wait 1000"});
    }
    expected.push_back("wait 100");
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), {"tx 0", "wait 800"});
    expected.push_back("wait 100");
    expected.insert(expected.end(), {"tx 09 2D 00 C3 A9 5E 17 B0 4D FA", "wait 40"});
    EXPECT_EQ(emulator.log(), expected);

    // The next poll probes again.
    emulator.clearLog();
    reader->readIdtag();
    // A failed probe is not final: the full five REYAX attempts are made again.
    EXPECT_EQ(5, emulator.count("tx AT+VER\r\n"));
}

TEST_F(LocalReaderTest, ReyaxCardTakenAwayIsPresented) {
    probe(reyaxModule(&state));
    // The card appears after the probe, whose own poll would otherwise have reported it already.
    state.card = "E2801160";
    state.cardReads = 6;  // the first read and 5 re-polls
    emulator.clearLog();
    reader->readIdtag();
    ASSERT_EQ(1, cards->size());
    EXPECT_EQ("E2801160", firstText(*cards));
    EXPECT_EQ(0, held->size());
    EXPECT_EQ("E2801160", reader->idtag());
    EXPECT_EQ(1, emulator.count("tx AT+BUZON:30\r\n"));
    // Six scans see the card and the seventh finds it gone; that miss is what turns the card into
    // a presented one.
    EXPECT_EQ(7, emulator.count("tx AT+SCAN:15\r\n"));
    // A wait follows each re-poll that still sees the card, but not the one that misses it.
    EXPECT_EQ(5, emulator.count("wait 300"));
    EXPECT_EQ("wait 1000", emulator.log().back());
}

TEST_F(LocalReaderTest, ReyaxCardHeldIsALongScan) {
    probe(reyaxModule(&state));
    state.card = "E2801160";
    emulator.clearLog();
    reader->readIdtag();
    // The two reports exclude each other: a card that stays is never announced as presented.
    EXPECT_EQ(0, cards->size());
    ASSERT_EQ(1, held->size());
    EXPECT_EQ("E2801160", firstText(*held));
    EXPECT_EQ(32, emulator.count("tx AT+SCAN:15\r\n"));  // the first read and 31 re-polls
    // One wait fewer than re-polls, as the 31st decides for the long scan and ends the loop.
    EXPECT_EQ(30, emulator.count("wait 300"));
}

TEST_F(LocalReaderTest, ReyaxFailsAfterTenSilentLivenessProbes) {
    probe(reyaxModule(&state));
    // Drops the READY of the probe, so that the list below holds the changes of the failure alone.
    states->clear();
    state.answers = false;
    for (int i = 0; i < 9; ++i)
        reader->readIdtag();
    // Nine silent polls are tolerated without any report; the tenth is the limit.
    EXPECT_EQ(READY, reader->state());
    EXPECT_EQ(0, states->size());
    reader->readIdtag();
    EXPECT_EQ(FAILED, reader->state());
    // UNKNOWN is the state that closing leaves behind; FAILED follows it.
    EXPECT_EQ(stateList(), (std::vector<int>{UNKNOWN, FAILED}));

    // The module answers again: the next poll probes and finds it.
    state.answers = true;
    reader->readIdtag();
    EXPECT_EQ(READY, reader->state());
}

TEST_F(LocalReaderTest, ElatecCardLineIsPresented) {
    probe(elatecModule(&state));
    // The card line is sent without a request from the reader. It comes once, so the re-poll finds
    // nothing more and the card counts as taken away.
    emulator.send("\r\n1234ABCD\r\n");
    reader->readIdtag();
    ASSERT_EQ(1, cards->size());
    EXPECT_EQ("1234ABCD", firstText(*cards));
    EXPECT_EQ(0, held->size());
}

TEST_F(LocalReaderTest, ElatecFailsOnlyWhenVersionQueriesStayUnanswered) {
    probe(elatecModule(&state));
    states->clear();
    for (int i = 0; i < 100; ++i)
        reader->readIdtag();
    EXPECT_EQ(READY, reader->state());  // every tenth poll's version query was answered
    // One query is subtracted for the probe, which sent the same "0" and whose entries are still
    // in the log.
    EXPECT_EQ(10, emulator.count("tx 0") - 1);

    state.answers = false;
    // These polls contain nine unanswered queries, at the 10th, 20th and so on up to the 90th. The
    // tenth query falls on the next poll and brings the failure.
    for (int i = 0; i < 99; ++i)
        reader->readIdtag();
    EXPECT_EQ(READY, reader->state());
    reader->readIdtag();
    EXPECT_EQ(FAILED, reader->state());
    EXPECT_EQ(stateList(), (std::vector<int>{UNKNOWN, FAILED}));
}

TEST_F(LocalReaderTest, E680CardIsReportedWithoutBeepOrLongScan) {
    probe(e680Module(&state));
    state.card = std::string("\x1A\x2B\x3C\x4D", 4);
    emulator.clearLog();
    reader->readIdtag();
    ASSERT_EQ(1, cards->size());
    EXPECT_EQ("1A2B3C4D", firstText(*cards));
    // One request is all: a card found as 14443A ends the poll, with no beep, no re-poll and no
    // request for the other card types.
    EXPECT_EQ(emulator.log(), (Log{"tx 03 20 00 23", "wait 40"}));

    // No card: the 14443B and 15693 requests follow, refused.
    state.card.clear();
    emulator.clearLog();
    reader->readIdtag();
    EXPECT_EQ(emulator.log(), (Log{"tx 03 20 00 23", "wait 40", "tx 03 63 00 60", "wait 40",
                                   "tx 02 5C 5E", "wait 40"}));
    EXPECT_EQ(1, cards->size());
}

TEST_F(LocalReaderTest, E680DutyCycleSwitchesTheWorkingMode) {
    probe(e680Module(&state));
    EXPECT_EQ(1, emulator.count("tx 03 11 00 12"));  // the probe's mode 0
    emulator.clearLog();
    // The end of an on phase, called directly instead of waiting for the timer: polling stops and
    // the module is switched off.
    reader->readerOnTimeout();
    EXPECT_FALSE(reader->isPolling());
    EXPECT_EQ(emulator.log(), (Log{"tx 03 11 00 12", "wait 10"}));

    emulator.clearLog();
    state.card = std::string("\x04\xA2\x2B\x1A\x5C\x80\x01", 7);
    reader->readerOffTimeout();  // mode 1, then one poll at once
    // The order matters: the module must be in mode 1 before it is asked for a card.
    EXPECT_EQ(emulator.log(), (Log{"tx 03 11 01 13", "wait 10", "tx 03 20 00 23", "wait 40"}));
    ASSERT_EQ(1, cards->size());
    EXPECT_EQ("04A22B1A5C8001", firstText(*cards));
}

// The duty cycle on the reader's own timers: an on phase polls once, an off phase
// switches the module off.
TEST_F(LocalReaderTest, E680DutyCycleRunsOnTheReadersTimers) {
    probe(e680Module(&state));
    // Set after the probe, so the report awaited below has to come from a poll that a timer
    // started.
    state.card = std::string("\x1A\x2B\x3C\x4D", 4);
    ASSERT_TRUE(processEventsUntil([this] { return cards->size() > 0; }, 10000));
    EXPECT_EQ("1A2B3C4D", firstText(*cards));
    // One copy is taken, since the iterators compared below must belong to the same container.
    const Log log = emulator.log();
    const auto off = std::find(log.begin(), log.end(), "tx 03 11 00 12");
    const auto on = std::find(log.begin(), log.end(), "tx 03 11 01 13");
    // The search starts at the switch to mode 1, so the card request of the probing poll does not
    // count. If there was no such switch, it starts at the end and the last check fails.
    const auto poll = std::find(on, log.end(), "tx 03 20 00 23");
    EXPECT_LT(off, on);
    EXPECT_NE(poll, log.end());
}

TEST_F(LocalReaderTest, AlarmWhileEnabledIsPlayedByTheNextPoll) {
    probe(reyaxModule(&state));
    emulator.clearLog();
    reader->setSoundAlarm();
    // With the reader enabled the alarm is just remembered; nothing goes to the module from this
    // call.
    EXPECT_TRUE(emulator.log().empty());
    reader->readIdtag();
    const Log log = emulator.log();
    ASSERT_GE(log.size(), 4u);
    // The alarm and its 1 s pause come ahead of everything else the poll sends.
    EXPECT_EQ((Log{log.begin(), log.begin() + 4}),
              (Log{"tx AT+BUZON:1000\r\n", "wait 200", "wait 1000", "tx AT+LED:0\r\n"}));
}

TEST_F(LocalReaderTest, AlarmWhileDisabledAndClosedReopensFirst) {
    // The reader is neither enabled nor opened here, so no later poll could play the alarm; the
    // call has to probe and play it itself.
    start(reyaxModule(&state));
    reader->setSoundAlarm();
    EXPECT_EQ(READY, reader->state());
    EXPECT_EQ(1, module);
    const Log log = emulator.log();
    // The probe's entries come first, so the alarm is looked for in the last three.
    EXPECT_EQ((Log{log.end() - 3, log.end()}),
              (Log{"tx AT+BUZON:1000\r\n", "wait 200", "wait 1000"}));
}

TEST_F(LocalReaderTest, ElatecAlarmPlaysNothingButPauses) {
    probe(elatecModule(&state));
    // Disabled but still open, so the alarm is handled at once and without a new probe. The
    // switching command is cleared from the log.
    reader->setEnabled(false);
    emulator.clearLog();
    reader->setSoundAlarm();
    EXPECT_EQ(emulator.log(), (Log{"wait 1000"}));
}

TEST_F(LocalReaderTest, ElatecIsSwitchedWithTheReader) {
    probe(elatecModule(&state));
    emulator.clearLog();
    reader->setEnabled(false);
    reader->setEnabled(true);
    // Disabling sends "1" and enabling "2", each followed by a pause of 100 ms.
    EXPECT_EQ(emulator.log(), (Log{"tx 1", "wait 100", "tx 2", "wait 100"}));
}

TEST_F(LocalReaderTest, ReyaxFilesSetTransmitPowerAndPollInterval) {
    probe(reyaxModule(&state));
    struct Case {
        const char* txp;
        const char* offtime;
        int txpSent;  // -1: none
        int interval;
    };
    // The cases share one reader and build on each other: a power is sent when it differs from the
    // last one. The interval is kept between 50 and 1000 ms, so 20 becomes 50 and 5000 becomes
    // 1000. Text that is no number also ends at 50, not at the 1000 of the case before.
    const Case cases[] = {
        {"4", "500", -1, 500},   // the initial values: nothing changes
        {"12", "20", 1, 50},     // first character only; clamped up
        {"12", "20", -1, 50},    // the same again
        {"x", "5000", 0, 1000},  // a non-digit is 0; clamped down
        {nullptr, "abc", -1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.txp ? c.txp : "-") + " " + c.offtime);
        if (c.txp)
            root.writeFile("/tmp/rfid-txp", c.txp);
        root.writeFile("/tmp/rfid-offtime", c.offtime);
        emulator.clearLog();
        reader->readIdtag();
        int sent = -1;
        for (const std::string& entry : emulator.log()) {
            // The prefix is 10 characters long; stoi() then reads the digit and stops at the line
            // end.
            if (entry.compare(0, 10, "tx AT+TXP:") == 0)
                sent = std::stoi(entry.substr(10));
        }
        EXPECT_EQ(c.txpSent, sent);
        EXPECT_EQ(c.interval, reader->pollInterval());
    }
}

TEST_F(LocalReaderTest, DisabledReaderDoesNotPoll) {
    probe(reyaxModule(&state));
    reader->setEnabled(false);
    // Disabling does not clear the polling flag, so isPolling() alone does not say whether polls
    // reach the module.
    EXPECT_TRUE(reader->isPolling());
    emulator.clearLog();
    state.card = "1234";
    reader->readIdtag();
    EXPECT_TRUE(emulator.log().empty());
    EXPECT_EQ(0, cards->size());
}

TEST_F(LocalReaderTest, CloseTurnsTheLedOffAndForgetsTheState) {
    probe(reyaxModule(&state));
    emulator.clearLog();
    reader->closeDevice();
    // The LED command needs the port, so it goes out before the close and its wait of 200 ms is
    // still kept.
    EXPECT_EQ(emulator.log(), (Log{"tx AT+LED:0\r\n", "wait 200", "wait 100"}));
    EXPECT_EQ(UNKNOWN, reader->state());
    EXPECT_EQ(1, module);  // closing keeps the family
    EXPECT_EQ(0, JMY_hComm);
}

}  // namespace
