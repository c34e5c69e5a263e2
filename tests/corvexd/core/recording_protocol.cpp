#include "recording_protocol.h"

#include <chrono>
#include <cstring>
#include <thread>

RecordingProtocol* RecordingProtocol::last = nullptr;

ProtocolServiceImplement* RecordingProtocol::factory(ProtocolItem) {
    last = new RecordingProtocol;
    return last;
}

RecordingProtocol::~RecordingProtocol() {
    if (last == this) last = nullptr;
}


void RecordingProtocol::record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> RecordingProtocol::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool RecordingProtocol::waitForCalls(size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (calls_.size() >= n) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<std::pair<std::string, std::string>> RecordingProtocol::configuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return configuration_;
}

QObject* RecordingProtocol::createService(ProtocolItem item, QuovantIndex index, ChargePointService*) {
    record("createService(" + std::to_string(item) + "," + std::to_string(index) + ")");
    return nullptr;
}

void RecordingProtocol::controlboardActiveChanged(quint16 capacity, QString version) {
    record("controlboardActiveChanged(" + std::to_string(capacity) + "," + version.toStdString() + ")");
}

void RecordingProtocol::ShowServiceState(char* buffer) {
    record("ShowServiceState");
    std::strcat(buffer, "Protocol Service is recording(1)\n");
}

void RecordingProtocol::recvSetConfiguration(int count, ConfigFieldStruct* entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("recvSetConfiguration(" + std::to_string(count) + ")");
    for (int i = 0; i < count; ++i) configuration_.emplace_back(entries[i].key, entries[i].value);
}

void RecordingProtocol::processAppServerMessage(APPServerToBOSCommandType* m) {
    record("processAppServerMessage(" + std::to_string(m->command) + ")");
}
