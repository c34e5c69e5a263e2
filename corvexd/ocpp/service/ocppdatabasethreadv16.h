// Owner and only reader of the queue "/ocpp-database-msq": counted events arrive from any
// thread as StatisticsQueueMessage records and are written to the statistics table by the
// service, one at a time, on one worker of the process-wide pool.
#pragma once

#include <QObject>

#include "databasestatisticsv16.h"

class OCPPServiceV16;

class OCPPDatabaseThreadV16 : public QObject {
    Q_OBJECT
public:
    // Becomes the process's receiver and starts it (startThread). The queue has one reader:
    // while another receiver exists, this one stays idle. service must outlive the object.
    explicit OCPPDatabaseThreadV16(OCPPServiceV16* service, QObject* parent = nullptr);
    // Stops the receive loop, waiting for the count in hand, and closes the descriptor; the
    // queue and the counts still in it stay in the system.
    ~OCPPDatabaseThreadV16() override;

    // Creates the queue (50 messages of 44 bytes) and gives its receive loop to a worker of
    // the pool: 0, or the failing step's code (1 also when this is not the receiver). Without
    // a pool it does nothing and answers 0; every count then fails its send.
    int startThread();

    // The receive loop's entry: hands the message to the receiver's threadCallback.
    static void threadEntry(void* message);
    // message: a whole record (44 bytes). Drops a null message and any message type but 0;
    // otherwise writes the count through OCPPServiceV16::updateStatisticsDatabase.
    void threadCallback(void* message);

    // Sends one count from any thread without touching a receiver; the time stamp is cut at
    // 30 characters. 0 sent; 1 when the queue is missing or stays full through the sender's
    // tries, or the key does not fit its byte: the count is then lost.
    static int postStatisticsDatabase(DataBaseStatisticsKey_v16 key, const char* timestamp,
                                      int type, int result);

private:
    OCPPServiceV16* service_;
    bool running_ = false;
};
