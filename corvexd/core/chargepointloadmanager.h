// Local load management between stations: on its own thread it waits for the protocol
// service, then takes its role once (master with load management enabled and device
// mode 2, client with mode 3, none otherwise) and keeps it until the daemon ends. The
// web report is built on the caller's thread (the "/bos-msq" worker).
#pragma once

#include <QObject>
#include <atomic>
#include <mutex>

#include "llmenvironment.h"

class ChargePointManager;
class CLoadManagerClient;
class CLoadManagerServer;
class ExecThread;
class QTimer;

class ChargePointLoadManager : public QObject {
    Q_OBJECT
public:
    enum Role : int { ROLE_UNDECIDED = -1, ROLE_NONE = 0, ROLE_MASTER = 2, ROLE_CLIENT = 3 };

    // Created on the main thread; starts its thread at once.
    explicit ChargePointLoadManager(ChargePointManager* manager, QObject* parent = nullptr);
    explicit ChargePointLoadManager(const LLMEnvironment& env, QObject* parent = nullptr);
    // Removes the master or client on its thread, then stops the thread.
    ~ChargePointLoadManager() override;

    // Sends an LLMStatusReport to "/cgi-llm-msq". Any thread.
    void reportLLMStatusToWebUI();
    // Fills report as reportLLMStatusToWebUI sends it. Any thread.
    void buildReport(LLMStatusReport& report);
    // The role taken; ROLE_UNDECIDED until the protocol service is available. Any thread.
    Role role() const { return static_cast<Role>(role_.load()); }

public slots:
    void ThreadStarted();

private slots:
    void shutdown();

private:
    void start();

    LLMEnvironment env_;
    ExecThread* thread_ = nullptr;
    QTimer* retry_ = nullptr;  // waiting for the protocol service; lives on thread_
    std::mutex roleMutex_;     // guards server_ against the report; taken before the list's
    CLoadManagerServer* server_ = nullptr;
    CLoadManagerClient* client_ = nullptr;
    std::atomic<int> role_{ROLE_UNDECIDED};
};
