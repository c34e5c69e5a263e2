// The request entry without a connection: the fault table, the forwarders before a control
// is attached, the facade's choice by protocol item, the answer kinds, and a call whose
// socket is freed between the queued hops.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QWebSocket>
#include <cstring>
#include <sstream>
#include <string>

#include "ocppserverservicev16.h"
#include "ocppserverthreadv16.h"
#include "qt_test_app.h"
#include "sandbox.h"
#include "websocketserverserviceimplv16.h"
#include "websocketserverservicev16.h"

namespace {

using E = OCPP_ERROR_v16;

TEST(RequestEntry, FaultLookupsFindTheirRowOrNothing) {
    EXPECT_STREQ(OCPPServerThreadV16::getFaultErrorCode(FaultResp_NotImplemented),
                 "NotImplemented");
    EXPECT_STREQ(OCPPServerThreadV16::getFaultErrorDescription(FaultResp_NotImplemented),
                 "Method name is not recognized.");
    EXPECT_STREQ(OCPPServerThreadV16::getFaultErrorCode(FaultResp_GenericError), "GenericError");
    // Neither 11 nor -1 has a row; both lookups must give nullptr instead of reading outside the
    // table.
    for (int code : {11, -1}) {
        EXPECT_EQ(OCPPServerThreadV16::getFaultErrorCode(static_cast<OCPP_FAULT_RESP_v16>(code)),
                  nullptr);
        EXPECT_EQ(
            OCPPServerThreadV16::getFaultErrorDescription(static_cast<OCPP_FAULT_RESP_v16>(code)),
            nullptr);
    }
}

TEST(RequestEntry, WithoutControlForwardersAnswerUnknownAndNothingIsAvailable) {
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    EXPECT_EQ(entry, OCPPServerThreadV16::getInstance());
    EXPECT_EQ(entry->setReset(true), static_cast<int>(E::UNKNOWN));
    // A value no real answer set: if it is still 5 afterwards, the forwarder left the output alone
    // when it had no control to ask.
    int version = 5;
    EXPECT_EQ(entry->setGetLocalListVersion(&version), static_cast<int>(E::UNKNOWN));
    EXPECT_EQ(version, 5);
    EXPECT_FALSE(entry->isSendMessageAvailable());
    EXPECT_FALSE(entry->isChargeBoxRegistered());
    // No result to check; the call only has to return without a control.
    entry->updateIncomingRequestStatistic(DATABASE_STATISTICS_KEY_MESSAGESRECEIVED, 5, 0);
    ASSERT_NE(entry->service(), nullptr);
    EXPECT_NE(qobject_cast<WebsocketServerServiceV16*>(entry->service()->service()), nullptr);
}

TEST(RequestEntry, FacadeHasAServerOnlyForOcpp16J) {
    OCPPServerServiceV16 none(PROTOCOL_NONE, "/tmp/ocpp_cs.log");
    EXPECT_EQ(none.service(), nullptr);
    none.startThread(nullptr);  // nothing to start
    OCPPServerServiceV16 ocpp(PROTOCOL_OCPP16J, "/tmp/ocpp_cs.log");
    EXPECT_NE(ocpp.service(), nullptr);
    // Being the facade's child, the server object is deleted with it.
    EXPECT_EQ(ocpp.service()->parent(), &ocpp);
}

TEST(RequestEntry, ImplementationMakesOneDispatcher) {
    // Declared before the implementation, so it is destroyed after it and then deletes the
    // dispatcher, its child.
    QObject owner;
    WebsocketServerServiceImplV16 implementation;
    QObject* first = implementation.initialize("/tmp/ocpp_cs.log", &owner);
    // The second call names another log and still gets the first dispatcher back: the object is
    // made once, and later arguments do not replace it.
    EXPECT_EQ(implementation.initialize("/tmp/other.log", &owner), first);
    EXPECT_EQ(first->parent(), &owner);
}

TEST(RequestEntry, AnswerKindsFollowTheResult) {
    // The numbers are cast straight to E, so renumbering OCPP_ERROR_v16 changes what both loops
    // check. A result listed here must not be reported as an error code; one in the loop below
    // must be.
    for (int value : {0, 1, 2, 4, 6, 12, 13, 15, 16, 20, 21, 22, 26, 27, 28, 31, 38, 43, 47})
        EXPECT_FALSE(WebsocketServerServiceV16::reportErrorCode(static_cast<E>(value))) << value;
    for (int value : {3, 5, 7, 11, 14, 17, 19, 23, 25, 29, 30, 32, 35, 36, 37, 48, 99})
        EXPECT_TRUE(WebsocketServerServiceV16::reportErrorCode(static_cast<E>(value))) << value;
}

class RequestEntrySocket : public SandboxTest {};

// The CALLERROR a service result is answered with.
TEST_F(RequestEntrySocket, ResultsMapToTheirCallErrorCodes) {
    WebsocketServerServiceV16 service(QString::fromStdString(root.real("/tmp/ocpp_cs.log")));
    const struct {
        E result;
        const char* code;
    } cases[] = {
        {E::NOTSUPPORTED, "NotSupported"},
        {E::NOTIMPLEMENTED, "NotImplemented"},
        {E::FORMATION_VIOLATION, "FormationViolation"},
        {E::PROPERTY_CONSTRAINT_VIOLATION, "PropertyConstraintViolation"},
        {E::OCCURENCE_CONSTRAINT_VIOLATION, "OccurenceConstraintViolation"},
        {E::TYPE_CONSTRAINT_VIOLATION, "TypeConstraintViolation"},
        {E::BUSY, "GenericError"},
        {E::UNKNOWN, "InternalError"},
        {E::MOREMEMORY, "InternalError"},
    };
    // With no socket to answer on, the returned frame is what gets checked. The comparison runs
    // from the start of the frame through the comma after the code, so for BUSY it must begin with
    // [4,"u","GenericError", while the description stays free.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string frame =
            service.sendCallErrorMessage(nullptr, "u", c.result).toStdString();
        EXPECT_EQ(frame.rfind(std::string(R"([4,"u",")") + c.code + "\",", 0), 0u) << frame;
    }
}

TEST_F(RequestEntrySocket, CallWhoseSocketIsFreedBeforeDispatchIsDropped) {
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    auto* socket = new QWebSocket;
    // An unknown action is answered in every state: with its socket gone it must not be.
    emit entry->callReceived(socket, R"([2,"u1","Foo",{}])", "u1", "Foo", QJsonObject());
    delete socket;  // replaced before the queued hops are delivered
    // Two passes, because delivering the first queued hop can post the next. An unknown action
    // that got through would be logged, so the absent log file shows that the call was dropped.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(root.exists("/tmp/ocpp_cs.log"));
    // The note of the dropped call is gone too.
    EXPECT_EQ(entry->takeCallSocket(socket, "u1"), nullptr);
}

TEST_F(RequestEntrySocket, ActionsWithoutHandlerAreRejectedAndLogged) {
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    QWebSocket socket;
    const struct {
        const char* action;
        const char* answer;
    } cases[] = {
        {"Foo", R"([4,"u","NotImplemented","Method name is not recognized.",{}])"},
        {"getconfiguration", R"([4,"u","NotImplemented","Method name is not recognized.",{}])"},
        // Known as one of the charge point's own calls.
        {"Heartbeat",
         R"([4,"u","NotSupported","Method name is recognized but not supported by the receiver.",{}])"},
    };
    // Grows by two lines per case, the message and its answer, and is compared with the whole log.
    // After the second case the log must hold exactly four lines, so an extra or repeated answer
    // fails too.
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const QByteArray message = QByteArray(R"([2,"u",")") + c.action + R"(",{}])";
        emit entry->callReceived(&socket, message, "u", c.action, QJsonObject());
        expected += message.toStdString() + "\n" + c.answer + "\n";
        // Waiting inside the loop finishes one call before the next is sent. All cases use the id
        // "u" on the same socket, and the log has to keep their order.
        EXPECT_TRUE(
            processEventsUntil([&] { return root.readFile("/tmp/ocpp_cs.log") == expected; }, 5000))
            << root.readFile("/tmp/ocpp_cs.log");
    }
}

TEST_F(RequestEntrySocket, CallsBeyondTheBoundAreRefusedAtOnceAsBusy) {
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    QWebSocket socket;
    // The refused ids below start at c256, so the bound is 256: 259 calls are sent, c0 to c255 are
    // taken and c256 to c258 are refused. No events are processed during the loop, so none of the
    // waiting calls can finish and make room.
    const int calls = static_cast<int>(OCPPServerThreadV16::kMaxCallNotes) + 3;
    for (int i = 0; i < calls; ++i) {
        const QString id = QString("c%1").arg(i);
        emit entry->callReceived(&socket, "[2,\"" + id.toUtf8() + "\",\"Foo\",{}]", id, "Foo",
                                 QJsonObject());
    }
    // Before any call is dispatched: the three over the bound, answered.
    const std::string busy =
        "\",\"GenericError\",\"The charge point is busy; too many calls are waiting to be "
        "answered.\",{}]";
    // Read before events are processed, so the refusals must have been written during the emit
    // itself. The exact match also shows that none of the 256 waiting calls has been answered yet.
    EXPECT_EQ(root.readFile("/tmp/ocpp_cs.log"),
              "[2,\"c256\",\"Foo\",{}]\n[4,\"c256" + busy + "\n[2,\"c257\",\"Foo\",{}]\n[4,\"c257" +
                  busy + "\n[2,\"c258\",\"Foo\",{}]\n[4,\"c258" + busy + "\n");
    // Then every one below it, once.
    ASSERT_TRUE(processEventsUntil(
        [&] { return root.readFile("/tmp/ocpp_cs.log").find("[4,\"c255\",") != std::string::npos; },
        10000));
    // One more pass after the last answer, so that a second answer still queued would reach the
    // log before the count.
    QCoreApplication::processEvents();
    const std::string log = root.readFile("/tmp/ocpp_cs.log");
    for (int i = 0; i < calls; ++i) {
        // The closing quote belongs to the pattern; without it c1 would also match c10 and c100.
        const std::string answer = "[4,\"c" + std::to_string(i) + "\",";
        const size_t at = log.find(answer);
        EXPECT_NE(at, std::string::npos) << i;
        EXPECT_EQ(log.find(answer, at + 1), std::string::npos) << i;
    }
    // An answered call must give up its note, or the notes would fill up to the bound and later
    // calls would be refused as busy.
    EXPECT_EQ(entry->takeCallSocket(&socket, "c0"), nullptr);
}

TEST_F(RequestEntrySocket, MalformedCallIsRefusedAtOnce) {
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    QWebSocket socket;
    // No events are processed before the log is read: the refusal has to be complete when the call
    // returns. The message is logged as received, null payload included, ahead of its CALLERROR.
    entry->refuseMalformedCall(&socket, R"([2,"m1","Reset",null])", "m1");
    EXPECT_EQ(root.readFile("/tmp/ocpp_cs.log"),
              "[2,\"m1\",\"Reset\",null]\n"
              "[4,\"m1\",\"FormationViolation\",\"Sender's message is not well-formed.\",{}]\n");
}

TEST_F(RequestEntrySocket, FaultLogOfManyRejectedCallsStaysBounded) {
    using S = WebsocketServerServiceV16;
    OCPPServerThreadV16* entry = OCPPServerThreadV16::getInstance();
    QWebSocket socket;
    const auto reject = [&](const QString& id, const QByteArray& padding) {
        const QByteArray message =
            "[2,\"" + id.toUtf8() + "\",\"Foo\",{\"p\":\"" + padding + "\"}]";
        emit entry->callReceived(&socket, message, id, "Foo", QJsonObject());
    };
    // Looks only in the current log file. That is enough for the newest call, whose answer is the
    // last thing written even if the log has just been rotated.
    const auto answered = [&](const QString& id) {
        return processEventsUntil(
            [&] {
                // Checked first because the log does not exist until the first rejection is
                // written.
                return root.exists("/tmp/ocpp_cs.log") &&
                       root.readFile("/tmp/ocpp_cs.log").find("[4,\"" + id.toStdString() + "\"") !=
                           std::string::npos;
            },
            10000);
    };

    // A message longer than a line may be is cut.
    reject("long", QByteArray(S::kFaultLineMax * 2, 'y'));
    ASSERT_TRUE(answered("long"));
    const std::string first = root.readFile("/tmp/ocpp_cs.log");
    // The position of the first newline is the length of the first line: exactly kFaultLineMax
    // characters are kept of a message more than twice as long.
    EXPECT_EQ(first.find('\n'), static_cast<size_t>(S::kFaultLineMax));

    // Three times the bound offered: the current file and one older one stay within it.
    const QByteArray padding(2000, 'x');
    // Counts the padding alone; the rest of each message and its answer line come on top, so more
    // than three times the bound is offered.
    const int calls = static_cast<int>(3 * S::kFaultLogMaxSize / padding.size());
    for (int i = 0; i < calls; ++i) {
        reject(QString("f%1").arg(i), padding);
        // Draining after every 100 calls keeps the number waiting below kMaxCallNotes. Without it,
        // calls past that bound would be refused as busy instead of being dispatched and rejected.
        if (i % 100 == 99) {
            ASSERT_TRUE(answered(QString("f%1").arg(i)));
        }
    }
    // The number of calls need not be a multiple of 100, so the last one gets its own wait.
    const QString last = QString("f%1").arg(calls - 1);
    ASSERT_TRUE(answered(last));
    const std::string current = root.readFile("/tmp/ocpp_cs.log");
    const std::string older = root.readFile("/tmp/ocpp_cs.log.0");
    // The allowance on top of the bound is one line of full length and its newline, so a file may
    // pass the bound by a single entry.
    EXPECT_LE(current.size(), static_cast<size_t>(S::kFaultLogMaxSize + S::kFaultLineMax + 1));
    EXPECT_LE(older.size(), static_cast<size_t>(S::kFaultLogMaxSize + S::kFaultLineMax + 1));
    // The older file must be more than half full, which rules out a log that is rotated far too
    // early or emptied on the way.
    EXPECT_GT(older.size(), static_cast<size_t>(S::kFaultLogMaxSize / 2));
    EXPECT_FALSE(root.exists("/tmp/ocpp_cs.log.1"));
    // Still the frames as received and sent, the newest last.
    EXPECT_NE(current.find("[4,\"" + last.toStdString() + "\","), std::string::npos);
    std::stringstream lines(current);
    // A line that starts in the middle of a frame would show that cutting or rotation had split an
    // entry.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("[2,", 0) == 0 || line.rfind("[4,", 0) == 0) << line.substr(0, 40);
}

}  // namespace
