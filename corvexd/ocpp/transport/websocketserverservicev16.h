// Dispatch of the central system's calls: for each CALL received on the charge point's
// OCPP-J connection it runs the action's handler (parse, log, count, business operation
// through OCPPServerThreadV16) and answers on the call's socket once, with a CALLRESULT or
// a CALLERROR. Rejected calls go to a fault log. Lives on the OCPP client thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>

#include "ocpperror_v16.h"
#include "ocpplogtypes_v16.h"

class ChargePointControl;
class EventLog;
class QWebSocket;

class WebsocketServerServiceV16 : public QObject {
    Q_OBJECT
public:
    explicit WebsocketServerServiceV16(QString faultLogPath, QObject* parent = nullptr);
    ~WebsocketServerServiceV16() override;

    // Stores the control, then completes the start hand-shake on the caller's thread.
    void startThread(ChargePointControl* control);
    // 0 when the charge point is registered (Accepted), else REGISTRATION_DENIED.
    OCPP_ERROR_v16 startService();

    // True when a result is answered with a CALLERROR.
    static bool reportErrorCode(OCPP_ERROR_v16 error);
    // Send the answer of a call and return its frame; nothing is sent without a socket.
    QByteArray sendCallResultMessage(QWebSocket* socket, const QString& uniqueId,
                                     const QMap<QString, QVariant>& payload);
    // BUSY is sent as a GenericError saying the charge point is busy.
    QByteArray sendCallErrorMessage(QWebSocket* socket, const QString& uniqueId,
                                    OCPP_ERROR_v16 error);
    // Answers a call that runs no handler with the CALLERROR of error; the message and the
    // answer go to the fault log and the rejection is counted (but not one for BUSY).
    void rejectCall(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                    OCPP_ERROR_v16 error);
    // Appends text (cut at kFaultLineMax bytes) and a line feed to the fault log. The log
    // is bounded as the OCPP log is: past kFaultLogMaxSize bytes it moves to "<path>.0",
    // over the one before, and starts again.
    void printFault(QWebSocket* socket, const QByteArray& text);
    static constexpr qint64 kFaultLogMaxSize = 256 * 1024;
    static constexpr int kFaultLogFiles = 1;
    static constexpr int kFaultLineMax = OCPP_LOG_TEXT_SIZE - 1;
    // The last segment of the socket's request URL (the charge point identity).
    static QString getChargePointIdentity(QWebSocket* socket);

#define QV_CS_HANDLER(Action) \
    OCPP_ERROR_v16 cp__##Action(QWebSocket* socket, QString uniqueId, QJsonObject payload);
    QV_CS_HANDLER(ChangeAvailability)
    QV_CS_HANDLER(ChangeConfiguration)
    QV_CS_HANDLER(GetDiagnostics)
    QV_CS_HANDLER(RemoteStartTransaction)
    QV_CS_HANDLER(RemoteStopTransaction)
    QV_CS_HANDLER(Reset)
    QV_CS_HANDLER(UpdateFirmware)
    QV_CS_HANDLER(CancelReservation)
    QV_CS_HANDLER(DataTransfer)
    QV_CS_HANDLER(GetConfiguration)
    QV_CS_HANDLER(ReserveNow)
    QV_CS_HANDLER(ClearCache)
    QV_CS_HANDLER(SendLocalList)
    QV_CS_HANDLER(GetLocalListVersion)
    QV_CS_HANDLER(UnlockConnector)
    QV_CS_HANDLER(GetCompositeSchedule)
    QV_CS_HANDLER(ClearChargingProfile)
    QV_CS_HANDLER(SetChargingProfile)
    QV_CS_HANDLER(TriggerMessage)
#undef QV_CS_HANDLER

public slots:
    // One received CALL. Answered at most once; a call whose socket no longer exists is
    // dropped unanswered. An action the station does not know is answered NotImplemented;
    // one it knows only as its own call, NotSupported.
    void onCallReceived(QWebSocket* socket, const QByteArray& message, const QString& uniqueId,
                        const QString& action, const QJsonObject& payload);

private:
    // The codec operations of one action; null free operations are skipped.
    template <class Request, class Response>
    struct Codec {
        void (*init)(Request*);
        void (*parse)(QJsonObject, Request*, OCPP_ERROR_v16*);
        void (*release)(Request*);
        void (*initAnswer)(Response*);
        QMap<QString, QVariant> (*serialize)(Response*);
        void (*releaseAnswer)(Response*);
    };
    // The steps every handler shares; business runs the operation, sets the answer's
    // fields and returns the result.
    template <class Request, class Response, class Business>
    OCPP_ERROR_v16 handle(int operation, QWebSocket* socket, const QString& uniqueId,
                          const QJsonObject& payload, const Codec<Request, Response>& codec,
                          Business business);

    std::atomic<ChargePointControl*> control_{nullptr};
    QString faultLogPath_;
    std::unique_ptr<EventLog> faultLog_;  // opened at the first fault
    bool* answered_ = nullptr;            // of the call being dispatched (innermost, when nested)
};
