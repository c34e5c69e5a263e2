// Local load management between stations. Until the master and client are built it
// takes no role; the web report request is counted and otherwise ignored.
#pragma once

#include <QObject>
#include <atomic>

class ChargePointManager;

class ChargePointLoadManager : public QObject {
    Q_OBJECT
public:
    explicit ChargePointLoadManager(ChargePointManager* manager, QObject* parent = nullptr);

    // Called on the "/bos-msq" worker.
    void reportLLMStatusToWebUI();
    int reportRequests() const { return reportRequests_.load(); }

private:
    ChargePointManager* manager_;
    std::atomic<int> reportRequests_{0};
};
