// Builds every long-lived object of the daemon in a fixed order on the main thread,
// refreshes the network status mirror every second, and tears them down in a fixed
// order. Also home of the process-wide pool of three workers.
#pragma once

#include <QObject>
#include <atomic>

#include "coretypes.h"
#include "threadpool.h"

class ChargePointControl;
class ChargePointLoadManager;
class ChargePointService;
class ChargePointSettings;
class QTimer;

// The process-wide pool: one queue-receive loop per worker for the life of the process.
extern threadpool* pool;

class ChargePointManager : public QObject {
    Q_OBJECT
public:
    explicit ChargePointManager(QObject* parent = nullptr);
    ~ChargePointManager() override;

    void initialize();
    void startNetworkStateTimer(bool on);
    static ProtocolItem getQV3ProtocalItemConfig() { return PROTOCOL_OCPP16J; }
    void reportLLMStatusToWebUI();

    ChargePointService* service() const { return service_; }
    ChargePointSettings* settings() const { return settings_; }
    ChargePointControl* control() const { return control_; }
    ChargePointLoadManager* loadManager() const { return loadManager_; }

signals:
    void networkStateChanged(NetworkConnectionStatus status);
    void masterStateChanged(NetworkConnectionStatus status);

private slots:
    void updateNetworkState();

private:
    ChargePointService* service_ = nullptr;
    ChargePointSettings* settings_ = nullptr;
    ChargePointControl* control_ = nullptr;
    ChargePointLoadManager* loadManager_ = nullptr;
    QTimer* networkTimer_ = nullptr;
};
