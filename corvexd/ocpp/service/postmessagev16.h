// The OCPP service's posting office: packs a command for one of the service's two workers
// into the worker's record and appends it to the worker's queue. Keeps no state, so any
// thread may post at any time; a poster returns as soon as the record is queued and never
// waits for the worker. Every poster returns 0; with a null worker it posts nothing.
//
// Texts are copied with the field's size as the bound and always terminated; a null text
// leaves its field empty and a null number pointer gives 0.
#pragma once

#include <sys/time.h>

#include <QObject>
#include <QString>

#include "coretypes.h"
#include "ocppclientrecords_v16.h"
#include "ocpppayload_v16.h"
#include "web_ui_response.h"

class OCPPClientThreadV16;
class OCPPServiceThreadV16;
struct DynamicDetectConfigData_v16;

class PostMessageV16 : public QObject {
    Q_OBJECT
public:
    explicit PostMessageV16(QObject* parent = nullptr);

    // To the client thread. sequence: the number from OCPPServiceV16::expectAuthorization,
    // carried back with the answer.
    int postSendAuthorize(OCPPClientThreadV16* thread, int timeoutMs, int connectorId,
                          const QString& idTag, quint32 sequence = 0);
    int postSendBootNotification(OCPPClientThreadV16* thread,
                                 const BootNotificationReqStruct_v16& request, bool force);
    int postSendDiagnosticsStatusNotification(OCPPClientThreadV16* thread,
                                              cs__DiagnosticsStatus status);
    int postSendFirmwareStatusNotification(OCPPClientThreadV16* thread, cs__FirmwareStatus status);
    int postHeartbeat(OCPPClientThreadV16* thread);
    int postSendTransactionRelatedMessage(OCPPClientThreadV16* thread);
    int postSendStatusNotification(OCPPClientThreadV16* thread, int connectorId, int errorCode,
                                   const char* info, int status, timeval timestamp,
                                   const char* vendorId, const char* vendorErrorCode);
    int postSendDataTransfer(OCPPClientThreadV16* thread, const char* vendorId,
                             const char* messageId, const char* data);
    int postSetPingInterval(OCPPClientThreadV16* thread, int ms);
    int postSetHttpSecure(OCPPClientThreadV16* thread, bool secure);
    int postSetAuthenticationUserId(OCPPClientThreadV16* thread, const QString& userId);
    int postSetAuthenticationPassword(OCPPClientThreadV16* thread, const QString& password);
    int postSetHeader(OCPPClientThreadV16* thread, int item, const QString& value);
    int postSetPDUTimeout(OCPPClientThreadV16* thread, int ms);
    int postNetworkStatusChanged(OCPPClientThreadV16* thread, NetworkConnectionStatus status);
    int postGetWebSocketState(OCPPClientThreadV16* thread);
    int postCheckNetworkState(OCPPClientThreadV16* thread, int rebootSettingTime);

    // To the service thread.
    int postServiceReady(OCPPServiceThreadV16* thread);
    int postChargingReady(OCPPServiceThreadV16* thread);
    int postUnlockConnector(OCPPServiceThreadV16* thread, int connectorId, int terminateValue);
    int postReset(OCPPServiceThreadV16* thread, int resetType, bool resetFlag);
    int postChangeAvailability(OCPPServiceThreadV16* thread);
    int postRetrieveFirmware(OCPPServiceThreadV16* thread, const char* location, int* retries,
                             int* retryInterval, timeval* retrieveDate, int firmwareInt,
                             bool firmwareFlag);
    int postChargeConfiguration(OCPPServiceThreadV16* thread, int table, int key,
                                const char* value);
    int postRemoteStartTransaction(OCPPServiceThreadV16* thread, int connectorId, const char* idTag,
                                   int reason);
    int postRemoteStopTransaction(OCPPServiceThreadV16* thread, int connectorId, const char* idTag,
                                  int reason);
    // mode: ChargingMode (0 stop, 1 start, 2 cancel).
    int postChargingResponse(OCPPServiceThreadV16* thread, int mode, int connectorId, bool flag1,
                             bool flag2);
    int postControlBoardBoot(OCPPServiceThreadV16* thread);
    int postReserveConnector(OCPPServiceThreadV16* thread, int connectorId, timeval expiry,
                             const char* idTag, const char* parentIdTag, int reservationId);
    int postCancelReservation(OCPPServiceThreadV16* thread);

    // Local programs. Answers to the web interface go to "/cgi-msq", which its reader
    // makes: 0 when the queue took the record, 10 (MQUEUESENDERROR) when it did not (no
    // queue, or full after the sender's tries); corvexd never creates the queue.
    int postRspWebUICmdStatus(unsigned char code, SET_CONFIG_STATUS status);
    // The end of a set-configuration request: command status with the status.
    int postRspSetConfiguration(SET_CONFIG_STATUS status);
    // The configuration report. parameter, configuration and statics: the held texts of
    // those property tables, one 1024-byte row per key in row order (at least the
    // table's key count); dynamic: the formatted PowerPhaseConnected, PWMAmperage and
    // RealAmperage. Every text is cut to its field without splitting a UTF-8 character
    // and always terminated.
    int postRspGetConfiguration(char (*parameter)[1024], char (*configuration)[1024],
                                char (*statics)[1024], DynamicDetectConfigData_v16& dynamic);
    // The idTag of an accepted start or stop, replacing the valid-card file; nothing for a
    // null idTag.
    void postVaildCardToNFCManager(const char* idTag);
    // The web interface's answers to a reboot and to a firmware update: "SUCCESS" or
    // "FAILED" and a newline, replacing the file.
    void postResetResultToWeb(bool ok);
    void postFirmwareUpdateResultToWeb(bool ok);
};
