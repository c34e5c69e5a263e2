#include "chargepointloadmanager.h"

ChargePointLoadManager::ChargePointLoadManager(ChargePointManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {}

void ChargePointLoadManager::reportLLMStatusToWebUI() {
    ++reportRequests_;
}
