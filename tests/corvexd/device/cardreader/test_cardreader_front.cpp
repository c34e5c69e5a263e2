// The reader base, the factories, the front and the simulated reader, on the test's
// main thread.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "cardreaderdevice.h"
#include "cardreaderimplement.h"
#include "localcardreader.h"
#include "qt_test_app.h"
#include "reader_emulator.h"
#include "sandbox.h"
#include "simulatedcardreader.h"

namespace {

// Tests write this path through root, which places it inside the sandbox.
const char kTagFile[] = "/dev/shm/simutagid";

// A reader that records what the base asks of it.
class RecordingReader : public CardReader {
public:
    using CardReader::CardReader;
    // Both overrides only take notes, so a test can see exactly what the base passed on.
    void applyEnabled(bool enabled) override { applied.push_back(enabled); }
    void playAlarm(ReaderAlarmType type) override { alarms.push_back(type); }
    std::vector<bool> applied;
    std::vector<int> alarms;
};

TEST(CardReaderTest, StateSignalsOnlyChanges) {
    RecordingReader reader(nullptr);
    QSignalSpy spy(&reader, &CardReader::stateChanged);
    // Fixes the starting state, so that the changeState below is a repeat and has to stay silent.
    reader.setState(UNKNOWN);
    EXPECT_EQ(0, spy.size());
    reader.changeState(UNKNOWN);
    EXPECT_EQ(0, spy.size());
    reader.changeState(READY);
    reader.changeState(READY);
    ASSERT_EQ(1, spy.size());
    EXPECT_EQ(READY, spy.at(0).at(0).value<ReaderState>());
}

TEST(CardReaderTest, LongIdIsStoredCutWhileTheSignalCarriesAll) {
    RecordingReader reader(nullptr);
    QSignalSpy cards(&reader, &CardReader::idtagChanged);
    QSignalSpy held(&reader, &CardReader::OnLongScanArchived);
    // Longer than the stored field on purpose: the signal must carry all 25 characters while
    // idtag() keeps the first 21.
    const QString id = "0123456789ABCDEFGHIJKLMNO";  // 25 characters
    reader.reportIdtag(id);
    ASSERT_EQ(1, cards.size());
    EXPECT_EQ(id, cards.at(0).at(0).toString());
    EXPECT_EQ(id.left(21), reader.idtag());
    reader.reportLongScan("AB");
    ASSERT_EQ(1, held.size());
    EXPECT_EQ("AB", reader.idtag());  // the rest of the field is cleared

    // The name is cut in the same way, here from 30 characters to 26.
    reader.setName(QString(30, 'n'));
    EXPECT_EQ(QString(26, 'n'), reader.name());
}

TEST(CardReaderTest, EnablingAndAlarmReachTheReader) {
    RecordingReader reader(nullptr);
    reader.setEnabled(true);
    reader.setSoundAlarm();
    EXPECT_TRUE(reader.isEnabled());
    // setEnabled must do two things: keep the flag that isEnabled returns and pass the value on to
    // the reader exactly once.
    EXPECT_EQ(reader.applied, (std::vector<bool>{true}));
    EXPECT_EQ(reader.alarms, (std::vector<int>{SOUND_ALARM}));
}

class FrontTest : public SandboxTest {
protected:
    // Each test calls this before it builds the front, so the setting is in place when
    // startService runs.
    void configure(const char* setting) {
        root.writeFile("/mnt/config/qv/etc/unit.conf",
                       std::string("[unit]\ncard_reader = ") + setting + "\n");
    }
};

TEST_F(FrontTest, WithoutReaderEveryRequestDoesNothing) {
    configure("none");
    CardReaderDevice front(1, nullptr);
    // Before startService, then after it with no reader configured.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        front.setEnabled(true);
        front.setSoundAlarm();
        EXPECT_FALSE(front.isEnabled());
        EXPECT_EQ("", front.readerName());
        EXPECT_EQ("", front.readerIdtag());
        // The first call separates the two rounds. The second one, at the end of round 1, also
        // shows that starting again still creates no reader.
        front.startService();
    }
    EXPECT_TRUE(front.findChildren<CardReader*>().isEmpty());
}

TEST_F(FrontTest, SimulatedReaderIsBuiltAndRelayed) {
    configure("simulated");
    CardReaderDevice front(1, nullptr);
    // The spies are connected before startService because the READY signal is emitted during that
    // call.
    QSignalSpy states(&front, &CardReaderDevice::stateChanged);
    QSignalSpy cards(&front, &CardReaderDevice::idtagChanged);
    front.startService();
    EXPECT_TRUE(front.isEnabled());
    EXPECT_EQ("Simulated Reader", front.readerName());
    ASSERT_EQ(1, states.size());
    EXPECT_EQ(READY, states.at(0).at(0).value<ReaderState>());

    auto* reader = front.findChild<SimulatedCardReader*>();
    ASSERT_NE(nullptr, reader);
    root.writeFile(kTagFile, "0123ABCD\n");
    // Called directly, with no event loop running, so the poll timer can't take the file first.
    reader->readIdtag();
    ASSERT_EQ(1, cards.size());
    EXPECT_EQ("0123ABCD", cards.at(0).at(0).toString());
    EXPECT_EQ("0123ABCD", front.readerIdtag());
}

TEST_F(FrontTest, LocalReaderTakesTheAlarmThroughTheFront) {
    configure("local");
    // Order of declaration matters: the emulator has to be there before the driver opens its port,
    // and the front is destroyed before the emulator and the state it uses.
    ModuleState state;
    ReaderEmulator emulator(ReaderEmulator::Family::Mixed);
    emulator.setResponder(reyaxModule(&state));
    CardReaderDevice front(1, nullptr);
    QSignalSpy states(&front, &CardReaderDevice::stateChanged);
    front.startService();
    EXPECT_EQ("Built-in RFID", front.readerName());
    auto* reader = front.findChild<LocalCardReader*>();
    ASSERT_NE(nullptr, reader);
    reader->readIdtag();  // the probe
    ASSERT_EQ(1, states.size());
    // The alarm is only noted here and goes out with the next readIdtag. That is why the log can
    // be cleared in between and the buzzer command still be counted.
    front.setSoundAlarm();
    emulator.clearLog();
    reader->readIdtag();
    EXPECT_EQ(1, emulator.count("tx AT+BUZON:1000\r\n"));
}

TEST(FactoryTest, CreateTwiceGivesTheSameReaderAndItDiesOnce) {
    QObject parent;
    // QPointer turns null when the object is deleted, which lets the test see the reader go
    // without touching freed memory.
    QPointer<CardReader> reader;
    {
        SimulatedCardReaderImpl factory;
        // Before create there is no reader to ask, so the factory answers with false and an empty
        // name.
        EXPECT_FALSE(factory.isEnabled());
        EXPECT_EQ("", factory.readerName());
        reader = factory.create(&parent);
        EXPECT_EQ(reader.data(), factory.create(&parent));
        EXPECT_EQ(reader->parent(), &parent);
    }
    // The reader is already gone while its parent still lives, and the parent has dropped it from
    // its children. Otherwise it would be deleted a second time at the end of the test.
    EXPECT_TRUE(reader.isNull());  // deleted by the factory, not again by the parent
    EXPECT_TRUE(parent.children().isEmpty());
}

class SimulatedReaderTest : public SandboxTest {
protected:
    // Members are built in order of declaration, so reader has to stand before cards: the spy
    // connects to a finished reader and is destroyed before it. The reader is enabled in the
    // constructor body, so tests start with one that is ready to poll.
    SimulatedReaderTest() : cards(&reader, &CardReader::idtagChanged) { reader.setEnabled(true); }
    SimulatedCardReader reader{nullptr};
    QSignalSpy cards;
};

TEST_F(SimulatedReaderTest, FileContents) {
    struct Case {
        const char* name;
        std::string content;
        std::string id;  // empty: no report
    };
    // A line feed marks the id as complete at the first poll; without one, a second poll has to
    // find the same content. Only the first line counts, 70 characters are cut to 59, and an empty
    // line is consumed without a report.
    const Case cases[] = {
        {"id and line feed", "0123ABCD\n", "0123ABCD"},
        {"id alone", "0123ABCD", "0123ABCD"},  // unchanged at the next poll
        {"two lines", "first\nsecond\n", "first"},
        {"seventy characters", std::string(70, 'z') + "\n", std::string(59, 'z')},
        {"empty line", "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        root.writeFile(kTagFile, c.content);
        // Two polls are enough for every case, and the loop stops once the file is gone, so an id
        // reported at the first poll isn't polled for again.
        for (int poll = 0; poll < 2 && root.exists(kTagFile); ++poll)
            reader.readIdtag();
        EXPECT_FALSE(root.exists(kTagFile));
        // The reader must leave no working copy behind either, whether or not an id was reported.
        EXPECT_FALSE(root.exists(std::string(kTagFile) + ".claimed"));
        if (c.id.empty()) {
            EXPECT_EQ(0, cards.size());
        } else {
            ASSERT_EQ(1, cards.size());
            EXPECT_EQ(QString::fromStdString(c.id), cards.at(0).at(0).toString());
        }
    }
}

TEST_F(SimulatedReaderTest, IdStillBeingWrittenIsNotReported) {
    // No line feed, so the first poll can't tell whether the writer has finished; it reports
    // nothing and leaves the file.
    root.writeFile(kTagFile, "0123");
    reader.readIdtag();
    EXPECT_EQ(0, cards.size());
    EXPECT_TRUE(root.exists(kTagFile));

    // The content differs from that of the previous poll, so the comparison starts over and one
    // more unchanged poll is needed.
    root.writeFile(kTagFile, "0123AB");  // still growing
    reader.readIdtag();
    EXPECT_EQ(0, cards.size());

    reader.readIdtag();  // unchanged since the previous poll: complete
    ASSERT_EQ(1, cards.size());
    EXPECT_EQ("0123AB", cards.at(0).at(0).toString());
    EXPECT_FALSE(root.exists(kTagFile));
}

TEST_F(SimulatedReaderTest, DisabledReaderLeavesTheFile) {
    // A disabled reader must neither report nor consume the file, so the same id is still there to
    // be read once it is enabled again.
    reader.setEnabled(false);
    root.writeFile(kTagFile, "77\n");
    reader.readIdtag();
    EXPECT_TRUE(root.exists(kTagFile));
    EXPECT_EQ(0, cards.size());

    // Created only now, so it counts just the signals caused by enabling the reader again.
    QSignalSpy states(&reader, &CardReader::stateChanged);
    reader.setEnabled(true);  // already READY: no new signal
    EXPECT_EQ(0, states.size());
    reader.readIdtag();
    ASSERT_EQ(1, cards.size());
    EXPECT_EQ("77", cards.at(0).at(0).toString());
}

TEST_F(SimulatedReaderTest, PollTimerReadsTheFile) {
    EXPECT_TRUE(reader.isPolling());
    root.writeFile(kTagFile, "CAFE\n");
    // Here the event loop runs and the reader's own timer does the polling; the other tests of
    // this fixture call readIdtag themselves. The five seconds are an upper limit, and the wait
    // ends as soon as a card is reported.
    ASSERT_TRUE(processEventsUntil([this] { return cards.size() > 0; }, 5000));
    EXPECT_EQ("CAFE", cards.at(0).at(0).toString());
}

}  // namespace
