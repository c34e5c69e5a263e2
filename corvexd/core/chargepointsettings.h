// Owner of the queue "/bos-msq": unpacks each BosRequest and hands it to the protocol
// seam, the service facade or the manager. Requests are handled one at a time on a
// worker of the process-wide pool, without a lock or a hand-over to another thread.
#pragma once

#include <QObject>

#include "bos_request.h"
#include "coretypes.h"

class ChargePointManager;

class ChargePointSettings : public QObject {
    Q_OBJECT
public:
    ChargePointSettings(ChargePointManager* manager, QObject* parent = nullptr);
    // Stops the receive loop before the object goes; the queue stays in the system.
    ~ChargePointSettings() override;

    // Opens "/bos-msq" and gives its receive loop to the pool: 0, or the failure code
    // of the queue creation or of the hand-over (0 without a pool, opening nothing).
    int startThread();
    static void threadEntry(void* message);
    void threadCallback(void* message);

private:
    void setConfiguration(const BosRequest& request);

    ChargePointManager* manager_;
    bool running_ = false;
};
