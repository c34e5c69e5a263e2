// Entry of the central system's calls towards the charge-point core: a process-wide
// instance that holds the ChargePointControl once the control's thread has started.
// Until the request side is built, starting it only completes the start hand-shake.
#pragma once

#include <QObject>
#include <atomic>

class ChargePointControl;

class OCPPServerThreadV16 : public QObject {
    Q_OBJECT
public:
    // The one instance, created on the first call (no parent, never deleted).
    static OCPPServerThreadV16* getInstance();

    // Stores the control and tells it that the request side runs, on the caller's thread.
    void startThread(ChargePointControl* control);
    ChargePointControl* control() const { return control_.load(); }

private:
    OCPPServerThreadV16() = default;
    std::atomic<ChargePointControl*> control_{nullptr};
};
