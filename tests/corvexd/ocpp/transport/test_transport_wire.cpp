// The OCPP-J client's pieces on the test's main thread: frames, frame recognition, texts,
// ping settings, the reconnection delay, the facade's seam, and calls against an
// in-process server that sends what a strict central system would not.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebSocket>
#include <climits>

#include "framecheckv16.h"
#include "messageserializev16.h"
#include "messagev16.h"
#include "networkstatus.h"
#include "ocppclientservicev16.h"
#include "qt_test_app.h"
#include "qv_process.h"
#include "raw_server.h"
#include "sandbox.h"
#include "transporttiming.h"
#include "wampsocketv16.h"
#include "websocketclientservicev16.h"
#include "websocketclientv16.h"

namespace {

// ---- Frames ----

TEST(OcppFrames, WireFormat) {
    // The keys are given as b, a, but QVariantMap keeps them sorted, so the expected frame has a
    // first. One value holds a quote that must be escaped, the other has letters that must leave
    // as two UTF-8 bytes each.
    QVariantMap data{{"b", QStringLiteral("Gr\u00fc\u00dfe")}, {"a", QStringLiteral("x\"y")}};
    struct Case {
        const char* name;
        // The temporary message object is gone once the row is initialized; the row keeps only the
        // frame's bytes.
        QByteArray bytes;
        QByteArray expected;
    } cases[] = {
        {"empty heartbeat", CallMessageV16(nullptr, "1", "Heartbeat", {QVariantMap()}),
         R"([2,"1","Heartbeat",{}])"},
        {"call result", CallResultMessageV16(nullptr, "7", {QVariantMap()}), R"([3,"7",{}])"},
        {"call error", CallErrorMessageV16(nullptr, "7", "NotSupported", "no", {QVariantMap()}),
         R"([4,"7","NotSupported","no",{}])"},
        {"sorted keys, UTF-8", CallMessageV16(nullptr, "u", "DataTransfer", {data}),
         "[2,\"u\",\"DataTransfer\",{\"a\":\"x\\\"y\",\"b\":\"Gr\xc3\xbc\xc3\x9f"
         "e\"}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, c.expected);
    }
    // Compact JSON without blanks or an end mark: 3 for [2, then 3 for the id, 1 comma, 11 for the
    // quoted action, 1 comma, 2 braces and 1 bracket.
    EXPECT_EQ(cases[0].bytes.size(), 22);
    // Without a socket nothing is sent, but the bytes come back.
    CallMessageV16 orphan(nullptr, "2", "Heartbeat", {QVariantMap()});
    EXPECT_EQ(orphan.sendMessage(), QByteArray(R"([2,"2","Heartbeat",{}])"));
}

// ---- Frame recognition ----

std::string deep(const char* open, const char* close, int depth) {
    // Repeats whole strings, so depth counts repetitions and not levels: an opening text of two
    // brackets gives two levels each time. Nothing is put in the middle, so the object form ends
    // in a key without a value and is not valid JSON.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// The limit is inclusive: 32 levels pass and 33 do not. Only the levels open at the same time
// count. The mixed row opens 1 + 30 + 16 = 47 brackets, but 30 are closed before the last 16, so
// it never stands deeper than 31. The scan also has to judge text that is not valid JSON, since it
// cannot rely on a parser having accepted it.
TEST(FrameCheck, DepthIsScannedOutsideStrings) {
    const struct {
        const char* name;
        std::string text;
        bool tooDeep;
    } cases[] = {
        {"flat call", R"([2,"a","Reset",{"type":"Hard"}])", false},
        {"32 levels", deep("[", "]", 32), false},
        {"33 levels", deep("[", "]", 33), true},
        {"33 object levels", deep("{\"a\":", "}", 33), true},
        {"mixed, closed in between",
         "[" + deep("{\"a\":[", "]}", 15) + "," + deep("[", "]", 16) + "]", false},
        {"brackets in a string", "[\"" + std::string(100, '[') + "\"]", false},
        {"escaped quote in a string", "[\"\\\"" + std::string(100, '{') + "\"]", false},
        {"unclosed string", "[\"" + std::string(100, '['), false},
        {"not JSON but deep", std::string(40, '[') + "x", true},
        {"100000 levels", deep("[", "]", 100000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonDepthExceeds(QByteArray::fromStdString(c.text), kMaxFrameDepth), c.tooDeep);
    }
}

// Only the beginning up to the closing quote of the id has to be well formed; what follows may be
// cut off or nonsense. That is what lets a CALL too deep to parse still be reported with its id,
// as the deep call row of FrameRecognition expects. An id whose closing quote is absent is not
// returned in part.
TEST(FrameCheck, CallIdIsReadFromTheStart) {
    const struct {
        const char* name;
        const char* text;
        bool found;
        QString id;
    } cases[] = {
        {"call", R"([2,"id-1","Reset",[[[)", true, "id-1"},
        {"blanks", " [ 2 ,\n \"id-2\" ,", true, "id-2"},
        {"escapes", R"([2,"a\"b\u00e9",)", true, QString::fromUtf8("a\"b\xc3\xa9")},
        {"type written 2.0", R"([2.0,"id-3")", true, "id-3"},
        {"result", R"([3,"id-4",{)", false, ""},
        {"text type", R"(["2","id-5")", false, ""},
        {"numeric id", R"([2,5,"Reset")", false, ""},
        {"null id", R"([2,null,"Reset")", false, ""},
        {"unclosed id", R"([2,"id-6)", false, ""},
        {"object", R"({"a":[2,"id-7"]})", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and compared even when nothing is found: a refusal must leave the
        // id empty, not half filled.
        QString id;
        EXPECT_EQ(readCallUniqueId(c.text, &id), c.found);
        EXPECT_EQ(id, c.id);
    }
}

// Uses the sandbox for its file tree, because the test ends by reading the daemon's log from it.
class FrameRecognition : public SandboxTest {};

// Frames go straight into the receiving slots, without a connection, and four spies show which
// signal came out. A CALL with a readable string id but a wrong rest is reported as malformed
// together with that id; without such an id it is dropped. A wrong CALLRESULT or CALLERROR gives
// no signal. An id of 36 characters is accepted, while one of 37 makes the CALL malformed but is
// still handed over in full.
TEST_F(FrameRecognition, EmitsTheFrameKindOrDrops) {
    // QSignalSpy can record an argument only if its type is registered, and it looks the types up
    // when it is constructed, so this has to come before the spies.
    qRegisterMetaType<QWebSocket*>("QWebSocket*");
    struct Case {
        const char* name;
        QByteArray message;
        bool binary;
        int kind;  // 0 none, 1 malformed CALL, 2 CALL, 3 CALLRESULT, 4 CALLERROR
        // The id, then the action of a CALL or the error code of a CALLERROR, then the error
        // description.
        QString id, text2, text3;
        // A key the payload must contain; empty means that the payload itself must be empty.
        QString payloadKey;
    } cases[] = {
        {"call", R"([2,"id1","Reset",{"type":"Hard"}])", false, 2, "id1", "Reset", "", "type"},
        {"binary call", R"([2,"id1","Reset",{"type":"Hard"}])", true, 0, "", "", "", ""},
        {"result", R"([3,"id2",{"a":1}])", false, 3, "id2", "", "", "a"},
        {"error", R"([4,"id3","GenericError","desc",{"k":"v"}])", false, 4, "id3", "GenericError",
         "desc", "k"},
        {"numeric id", R"([2,5,"Reset",{}])", false, 0, "", "", "", ""},
        {"null id", R"([2,null,"Reset",{}])", false, 0, "", "", "", ""},
        {"no id", R"([2])", false, 0, "", "", "", ""},
        {"short call", R"([2,"id4"])", false, 1, "id4", "", "", ""},
        {"numeric action", R"([2,"id5",1,{}])", false, 1, "id5", "", "", ""},
        {"array payload", R"([2,"id6","Reset",[]])", false, 1, "id6", "", "", ""},
        {"null payload", R"([2,"id7","Reset",null])", false, 1, "id7", "", "", ""},
        {"id of 36", "[2,\"" + QByteArray(36, 'x') + "\",\"Reset\",{}]", false, 2, QString(36, 'x'),
         "Reset", "", ""},
        {"id of 37", "[2,\"" + QByteArray(37, 'x') + "\",\"Reset\",{}]", false, 1, QString(37, 'x'),
         "", "", ""},
        {"deep call",
         "[2,\"id8\",\"Reset\"," + QByteArray::fromStdString(deep("{\"a\":", "}", 40)) + "]", false,
         1, "id8", "", "", ""},
        {"deep result", "[3,\"id9\"," + QByteArray::fromStdString(deep("[", "]", 40)) + "]", false,
         0, "", "", "", ""},
        {"deep bare", QByteArray::fromStdString(deep("{\"a\":", "}", 1000)), false, 0, "", "", "",
         ""},
        {"text type", R"(["2","x","Reset",{}])", false, 0, "", "", "", ""},
        {"type 5", R"([5,"x"])", false, 0, "", "", "", ""},
        {"type 2.5", R"([2.5,"x","Reset",{}])", false, 0, "", "", "", ""},
        {"object", R"({"a":1})", false, 0, "", "", "", ""},
        {"empty array", "[]", false, 0, "", "", "", ""},
        {"not JSON", "not json", false, 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket and new spies for each row, so the counts below belong to one message only.
        WampSocketV16 socket;
        QSignalSpy calls(&socket, &WampSocketV16::callReceived);
        QSignalSpy results(&socket, &WampSocketV16::callResultReceived);
        QSignalSpy errors(&socket, &WampSocketV16::callErrorReceived);
        QSignalSpy malformed(&socket, &WampSocketV16::malformedCallReceived);
        // The slots are called by name through the meta-object; a renamed slot or changed argument
        // type makes invokeMethod return false and stops the test. The socket lives in this
        // thread, so the slot has finished when the call returns and no event loop is needed.
        if (c.binary)
            ASSERT_TRUE(QMetaObject::invokeMethod(&socket, "onBinaryMessageReceived",
                                                  Q_ARG(QByteArray, c.message)));
        else
            ASSERT_TRUE(QMetaObject::invokeMethod(&socket, "onTextMessageReceived",
                                                  Q_ARG(QString, QString::fromUtf8(c.message))));
        // All four counts are checked for each row, so a message that raised a second signal
        // beside the right one would fail too.
        EXPECT_EQ(calls.count(), c.kind == 2 ? 1 : 0);
        EXPECT_EQ(results.count(), c.kind == 3 ? 1 : 0);
        EXPECT_EQ(errors.count(), c.kind == 4 ? 1 : 0);
        EXPECT_EQ(malformed.count(), c.kind == 1 ? 1 : 0);
        if (c.kind == 1) {
            // The message is passed on byte for byte, also when it was too deep to be parsed.
            EXPECT_EQ(malformed.value(0).at(1).toByteArray(), c.message);
            EXPECT_EQ(malformed.value(0).at(2).toString(), c.id);
        }
        if (c.kind <= 1)
            continue;
        // A CALL carries the receiving socket first.
        QSignalSpy& spy = c.kind == 2 ? calls : c.kind == 3 ? results : errors;
        const QList<QVariant> args = spy.value(0);
        // The arguments of a CALL are shifted by one: its message is at 1, its id at 2 and its
        // action at 3. For the other two kinds the message is at 0 and the id at 1, and a
        // CALLERROR has its code at 2 and its description at 3. The payload is last in each case.
        const int at = c.kind == 2 ? 1 : 0;
        EXPECT_EQ(args.at(at).toByteArray(), c.message);
        EXPECT_EQ(args.at(at + 1).toString(), c.id);
        if (c.kind != 3) {
            EXPECT_EQ(args.at(at + 2).toString(), c.text2);
        }
        if (c.kind == 4) {
            EXPECT_EQ(args.at(at + 3).toString(), c.text3);
        }
        const QJsonObject payload = args.last().toJsonObject();
        EXPECT_EQ(payload.isEmpty(), c.payloadKey.isEmpty());
        EXPECT_TRUE(c.payloadKey.isEmpty() || payload.contains(c.payloadKey));
    }
    // Read after the loop because the four texts come from different rows. The binary row's
    // message is 33 bytes long, which is the number expected in its line.
    const std::string log = root.readFile("/mnt/config/qv/log/corvexd.log");
    EXPECT_NE(log.find("parseError.error != NoError: "), std::string::npos);
    EXPECT_NE(log.find("Binary message of 33 bytes ignored"), std::string::npos);
    EXPECT_NE(log.find("CALL without a string unique id dropped"), std::string::npos);
    EXPECT_NE(log.find("Message nested deeper than 32 levels dropped"), std::string::npos);
}

// Nothing has been opened, so the first checks show what the wrapper answers before it has a
// connection.
TEST(WebSocketTexts, TablesAndValuesWithoutSocket) {
    WampSocketV16 socket;
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(socket.error(), QAbstractSocket::UnknownSocketError);
    EXPECT_EQ(socket.stateString(), "UnconnectedState");
    EXPECT_EQ(socket.closeCodeString(), "Normal closure");
    const struct {
        // Held as int so that rows can lie outside Qt's enum: 23 is one past TemporaryError and -2
        // one below UnknownSocketError. Both must fall back to a text instead of reading beyond a
        // table.
        int error;
        const char* text;
    } errors[] = {
        {-1, "Unknown socket error"}, {0, "Connection refused"}, {13, "Ssl handshake failed"},
        {22, "Temporary error"},      {23, "Unknown"},           {-2, "Unknown"}};
    for (const auto& e : errors)
        EXPECT_EQ(socket.errorString(static_cast<QAbstractSocket::SocketError>(e.error)), e.text)
            << e.error;
}

// Zero and negative requests switch pings off, 1000 is raised to 30000 and 60000 is kept. The
// timer is asked to start in each row, so with interval 0 the start itself has to leave it
// inactive.
TEST(WebSocketPings, IntervalIsRaisedOrSwitchedOff) {
    const struct {
        int requested, interval;
    } cases[] = {{0, 0}, {-5, 0}, {1000, 30000}, {60000, 60000}};
    for (const auto& c : cases) {
        WampSocketV16 socket;
        socket.setPingInterval(c.requested);
        socket.startPingPongTimer(true);
        EXPECT_EQ(socket.pingInterval(), c.interval) << c.requested;
        EXPECT_EQ(socket.isPingTimerActive(), c.interval > 0) << c.requested;
    }
}

// A peer may send pongs nobody asked for. Three of them must not take the count of outstanding
// pings below zero, which would hide as many unanswered pings later.
TEST(WebSocketPings, PongWithoutPingKeepsCountAtZero) {
    WampSocketV16 socket;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QMetaObject::invokeMethod(&socket, "onPong", Q_ARG(quint64, 5),
                                              Q_ARG(QByteArray, QByteArray())));
    EXPECT_EQ(socket.pingCount(), 0);
}

// The comparison is exact and case-sensitive, so notimplemented is an unknown code. Occurrence is
// accepted with one r or two, because OCPP 1.6 itself spells the code with one. Whatever is not in
// the table, including an empty or null code, gives 11.
TEST(CallErrors, CodeMapping) {
    const struct {
        const char* code;
        int result;
    } cases[] = {
        {"NotImplemented", 2},
        {"NotSupported", 2},
        {"InternalError", 10},
        {"ProtocolError", 6},
        {"SecurityError", 8},
        {"FormationViolation", 3},
        {"PropertyConstraintViolation", 3},
        {"OccurenceConstraintViolation", 3},
        {"OccurrenceConstraintViolation", 3},
        {"TypeConstraintViolation", 3},
        {"GenericError", 11},
        {"notimplemented", 11},
        {"", 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebsocketClientV16::getSocketErrorCode(c.code), c.result) << c.code;
    EXPECT_EQ(WebsocketClientV16::getSocketErrorCode(nullptr), 11);
}

TEST(CallIds, UuidTextForm) {
    const QString a = WebsocketClientV16::getUUID();
    const QString b = WebsocketClientV16::getUUID();
    // Lower-case digits without the braces QUuid adds by default. 32 digits and 4 hyphens make 36
    // characters, just the longest id that FrameRecognition accepts; with braces it would be 38.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

// ---- Reconnection delay ----

class ReconnectDelay : public SandboxTest {
protected:
    void SetUp() override {
        root.linkProgram("/usr/bin/nwstatus_sim", testProgram("nwstatus_sim"));
        // The expected delays rest on these two values: 30 seconds of 1000 ms give 30000, and the
        // row for device 1 gives 5000. Setting them here keeps the numbers independent of the
        // defaults.
        transportTiming().reconnectDelayMs = 5000;
        transportTiming().secondMs = 1000;
    }
    // Runs also when an assertion ends the test early, so the next test does not start with this
    // segment attached.
    void TearDown() override { shm_nw_detach(); }
};

// The cellular modem's interval comes from the network segment, written by another
// process: any value gives a delay, never a wrapped one.
TEST_F(ReconnectDelay, CellularIntervalFromTheSegmentSaturates) {
    // Attached once for all rows: the simulator rewrites the segment in each run, and the getters
    // must then show the new values through the same attachment.
    ASSERT_EQ(shm_nw_attach(), 0);
    // On device 3 the interval is multiplied by 1000: 2147483 gives 2147483000, which still fits
    // an int, while 2147484 would give 2147484000 and is held at INT_MAX. Negative intervals
    // become 0. On device 1 the interval is ignored, however large.
    const struct {
        const char* interval;
        int device;
        int delay;
    } cases[] = {
        {"30", 3, 30000},
        {"0", 3, 0},
        {"2147483", 3, 2147483000},
        {"2147484", 3, INT_MAX},
        {"2147483647", 3, INT_MAX},
        {"-2147483648", 3, 0},
        {"-1", 3, 0},
        {"2147483647", 1, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + " on device " + std::to_string(c.device));
        RunOptions options;
        options.timeout_ms = 10000;
        ASSERT_TRUE(
            qv_run({"/usr/bin/nwstatus_sim", "ready=1", "active_device=" + std::to_string(c.device),
                    std::string("reconnect=") + c.interval},
                   options)
                .ok());
        NetworkLinkData link{};
        link.active_device = shm_nw_active_device();
        link.reconnect_interval = shm_nw_cellular_reconnect_interval();
        EXPECT_EQ(reconnectDelayMs(link), c.delay);
    }
}

// ---- The facade's seam ----

class ClientFacade : public SandboxTest {};

TEST_F(ClientFacade, WithoutImplementationEverythingAnswersEmpty) {
    // Two protocol values for which the facade builds no service.
    for (int item : {0, 2}) {
        SCOPED_TRACE(item);
        OCPPClientServiceV16 facade(static_cast<ProtocolItem>(item), nullptr, false);
        EXPECT_EQ(facade.service(), nullptr);
        OCPPClientServiceData_v16 data;
        EXPECT_EQ(facade.prepareRequest(&data), 0);
        EXPECT_EQ(facade.getWebSocketState(), 0);
        // Filled beforehand so that the joined text cdx proves none of the three was touched. With
        // a real client the same call overwrites them, even when there is no error to tell.
        QString code = "c", desc = "d", details = "x";
        EXPECT_EQ(facade.getCallErrorInfo(code, desc, details), 0);
        EXPECT_EQ(code + desc + details, "cdx");
        cs__HeartbeatRequest hb;
        cs__HeartbeatResponse hbr;
        // This value and the interval of 9 below are marks: a call that fails with -1 must not
        // write to the caller's response.
        hbr.currentTime.tv_sec = 77;
        cs__AuthorizeRequest auth;
        cs__AuthorizeResponseV16 authr;
        cs__BootNotificationRequestV16 boot;
        cs__BootNotificationResponseV16 bootr;
        bootr.interval = 9;
        EXPECT_EQ(facade.call___cs__Heartbeat(&data, &hb, &hbr), -1);
        EXPECT_EQ(facade.call___cs__Authorize(&data, &auth, &authr, 0), -1);
        EXPECT_EQ(facade.call___cs__BootNotification(&data, &boot, &bootr), -1);
        cs__StatusNotificationRequest sn;
        cs__StatusNotificationResponse snr;
        EXPECT_EQ(facade.call___cs__StatusNotification(&data, &sn, &snr), -1);
        cs__StopTransactionRequest stop;
        cs__StopTransactionResponse stopr;
        EXPECT_EQ(facade.call___cs__StopTransaction(&data, &stop, &stopr), -1);
        EXPECT_EQ(hbr.currentTime.tv_sec, 77);
        EXPECT_EQ(bootr.interval, 9);
    }
}

TEST_F(ClientFacade, OcppJBuildsOneConnectionManager) {
    OCPPClientServiceV16 facade(PROTOCOL_OCPP16J, nullptr, false);
    auto* manager = qobject_cast<WebsocketClientServiceV16*>(facade.service());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->parent(), &facade);
    // Watches the deletion from outside, since the manager pointer must not be used once the
    // facade has dropped it.
    QSignalSpy gone(manager, &QObject::destroyed);
    // Initializing again with the same protocol keeps the existing manager. The count of children
    // below shows that no second one was made and left behind.
    facade.initialize(PROTOCOL_OCPP16J, nullptr, false);
    EXPECT_EQ(facade.service(), manager);
    EXPECT_EQ(facade.findChildren<WebsocketClientServiceV16*>().size(), 1);
    // No events are processed between this call and the checks, so the manager has to be gone when
    // initialize returns, not at some later turn of the event loop.
    facade.initialize(PROTOCOL_NONE, nullptr, false);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(facade.service(), nullptr);
}

// ---- Calls against the in-process server ----

class RawCalls : public SandboxTest {
protected:
    void SetUp() override {
        transportTiming().errorPauseMs = 10;
        ASSERT_TRUE(server.listening());
        client = std::make_unique<WebsocketClientV16>();
    }
    // Kept out of SetUp because one test needs a client that was never connected.
    void connectClient() {
        client->open(QNetworkRequest(server.url()), "ocpp1.6");
        ASSERT_TRUE(client->waitForConnected(10000));
    }
    // The server answers every CALL with frame(uniqueId).
    void answerWith(std::function<QJsonArray(const QString&)> frame) {
        // The callable is captured by value, as the server keeps the handler after this function
        // returns. Element 1 of a CALL is its unique id, which the answer has to repeat.
        server.onCall([frame](QWebSocket* peer, const QJsonArray& call) {
            RawServer::send(peer, frame(call.at(1).toString()));
        });
    }
    int heartbeat() {
        cs__HeartbeatRequest request;
        cs__HeartbeatResponse response;
        return client->ws_call___cs__Heartbeat(nullptr, &request, &response);
    }

    // Declared before the client, so it is destroyed after it and the client never outlives its
    // peer.
    RawServer server;
    std::unique_ptr<WebsocketClientV16> client;
};

TEST_F(RawCalls, CallErrorCodesAndTheirInfo) {
    connectClient();
    const struct {
        const char* code;
        int result;
    } cases[] = {{"OccurenceConstraintViolation", 3},
                 {"OccurrenceConstraintViolation", 3},
                 {"GenericError", 11},
                 {"notimplemented", 11},
                 {"SecurityError", 8},
                 {"ProtocolError", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Captures the row by reference, which holds because the call is answered before the row
        // ends and the next answerWith replaces the handler.
        answerWith([&](const QString& id) {
            return QJsonArray{4, id, c.code, "why", QJsonObject{{"k", "v"}}};
        });
        EXPECT_EQ(heartbeat(), c.result);
        // An error answer ends the call and returns the state to 0, so the next row can use the
        // same connection.
        EXPECT_EQ(client->callState(), 0);
        QString code, desc, details;
        EXPECT_EQ(client->getCallErrorInfo(code, desc, details), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(desc, "why");
        EXPECT_EQ(details, R"({"k":"v"})");
    }
    answerWith([](const QString& id) {
        return QJsonArray{3, id, QJsonObject{{"currentTime", "2030-01-02T03:04:05Z"}}};
    });
    EXPECT_EQ(heartbeat(), 0);
    // Filled beforehand so that the empty texts below can only come from the successful call
    // having cleared the last error. The details are then an empty JSON object, not an empty text.
    QString code = "x", desc = "x", details;
    client->getCallErrorInfo(code, desc, details);
    EXPECT_TRUE(code.isEmpty());
    EXPECT_TRUE(desc.isEmpty());
    EXPECT_EQ(details, "{}");
}

TEST_F(RawCalls, AnswerToAnotherIdIsIgnored) {
    connectClient();
    // Short, because the foreign id does not complete the call and the heartbeat has to run into
    // this timeout.
    client->setPDUTimeout(300);
    answerWith([](const QString&) { return QJsonArray{3, "someone-else", QJsonObject()}; });
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
    // The connection was aborted: a late answer cannot complete a later call.
    EXPECT_NE(client->state(), QAbstractSocket::ConnectedState);
}

TEST_F(RawCalls, PayloadTheCodecRejects) {
    connectClient();
    answerWith([](const QString& id) {
        return QJsonArray{3, id, QJsonObject{{"currentTime", "yesterday"}}};
    });
    // The frame and its id are right and only the time cannot be decoded, so the result differs
    // from that of a lost or unanswered call.
    EXPECT_EQ(heartbeat(), WEBSOCKET_DATADECODING_ERROR);
}

TEST_F(RawCalls, ZeroPduTimeoutFailsAtOnceButAuthorizeHasItsOwn) {
    connectClient();
    client->setPDUTimeout(0);
    answerWith([](const QString& id) {
        return QJsonArray{3, id, QJsonObject{{"idTagInfo", QJsonObject{{"status", "Accepted"}}}}};
    });
    cs__AuthorizeRequest request;
    char tag[] = "TAG1";
    request.idTag = tag;
    cs__AuthorizeResponseV16 response;
    // Authorize waits for its own 5000 ms and ignores the PDU timeout of 0. It has to come before
    // the heartbeat, because a call that times out aborts the connection.
    EXPECT_EQ(client->ws_call___cs__Authorize(nullptr, &request, &response, 5000), WEBSOCKET_OK);
    ASSERT_NE(response.idTagInfo, nullptr);
    // The decoder allocated idTagInfo, and the caller has to release it.
    MessageSerializeV16::ws_free__AuthorizeResponse(&response);
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
}

TEST_F(RawCalls, ConnectionDroppedWhileWaiting) {
    connectClient();
    // Drops the connection without an answer or a closing handshake. The waiting call must end
    // with the same result as one that timed out.
    server.onCall([](QWebSocket* peer, const QJsonArray&) { peer->abort(); });
    EXPECT_EQ(heartbeat(), WEBSOCKET_SOCKET_ERROR);
}

TEST_F(RawCalls, NotConnectedLeavesRecordsAsTheyWere) {
    // Limits how long each of the two calls below waits for a connection before it gives up.
    transportTiming().connectWaitMs = 200;
    cs__BootNotificationRequestV16 boot;
    cs__BootNotificationResponseV16 bootResponse;
    bootResponse.interval = 99;
    EXPECT_EQ(client->ws_call___cs__BootNotification(nullptr, &boot, &bootResponse),
              WEBSOCKET_SOCKET_TIMEOUT);
    EXPECT_EQ(bootResponse.interval, 99);
    cs__StartTransactionRequest start;
    cs__StartTransactionResponse startResponse;
    // Unlike the boot response, this record does not keep its mark: it is reset to the defaults
    // although the call was never sent. Callers cannot rely on old values here.
    startResponse.transactionId = 5;
    EXPECT_EQ(client->ws_call___cs__StartTransaction(nullptr, &start, &startResponse),
              WEBSOCKET_SOCKET_TIMEOUT);
    EXPECT_EQ(startResponse.transactionId, 0);  // the codec's defaults
}

// A replaced socket is cut off from the wrapper and really deleted by the polling loop.
TEST_F(RawCalls, ReplacedSocketIsDisconnectedAndDeleted) {
    WampSocketV16 wrapper;
    QSignalSpy connected(&wrapper, &WampSocketV16::connected);
    QSignalSpy disconnected(&wrapper, &WampSocketV16::disconnected);
    wrapper.open(QNetworkRequest(server.url()), "ocpp1.6");
    ASSERT_TRUE(processEventsUntil([&] { return connected.count() == 1; }, 10000));
    // A QPointer turns null when its object is deleted, which makes the deletion visible without
    // touching the old socket.
    QPointer<QWebSocket> old = wrapper.socket();
    wrapper.open(QNetworkRequest(server.url()), "ocpp1.6");
    EXPECT_NE(wrapper.socket(), old.data());
    // Waits for both the deletion and the second connection, as they may come in either order. The
    // polling step is part of the condition, so it runs again on each check.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            pollThreadEvents();
            return old.isNull() && connected.count() == 2;
        },
        10000));
    // The end of the old socket must not come out of the wrapper as disconnected, or its listeners
    // would take it for the loss of the new connection.
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(wrapper.findChildren<QWebSocket*>().size(), 1);
}

}  // namespace
