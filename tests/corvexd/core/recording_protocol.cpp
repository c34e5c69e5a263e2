/*
 * Logs protocol calls as text for tests to compare. The factory creates the recorder and leaves it
 * in last, where a test can reach the object that was made for it.
 */
#include "recording_protocol.h"

#include <cstring>

#include "qv_string.h"

RecordingProtocol* RecordingProtocol::last = nullptr;

ProtocolServiceImplement* RecordingProtocol::factory(ProtocolItem) {
    last = new RecordingProtocol;
    return last;
}

RecordingProtocol::~RecordingProtocol() {
    // Only the newest recorder clears the pointer; an older one that is destroyed later leaves it
    // alone.
    if (last == this)
        last = nullptr;
}

void RecordingProtocol::record(const std::string& call) {
    log_.add(call);
}

std::vector<std::pair<std::string, std::string>> RecordingProtocol::configuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return configuration_;
}

QObject* RecordingProtocol::createService(ProtocolItem item, QuovantIndex index,
                                          ChargePointService*) {
    record("createService(" + std::to_string(item) + "," + std::to_string(index) + ")");
    return nullptr;
}

void RecordingProtocol::controlboardActiveChanged(quint16 capacity, QString version) {
    record("controlboardActiveChanged(" + std::to_string(capacity) + "," + version.toStdString() +
           ")");
}

void RecordingProtocol::ShowServiceState(char* buffer, size_t size) {
    record("ShowServiceState");
    // Appends behind the text already in the buffer. Without a terminator within size, used equals
    // size and nothing is written.
    const size_t used = strnlen(buffer, size);
    if (used < size)
        qv_strlcpy(buffer + used, "Protocol Service is recording(1)\n", size - used);
}

void RecordingProtocol::recvSetConfiguration(int count, ConfigFieldStruct* entries) {
    {
        // Entries are stored before the call is logged, so a test that has waited for the log line
        // finds them in configuration().
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i)
            configuration_.emplace_back(entries[i].key, entries[i].value);
    }
    record("recvSetConfiguration(" + std::to_string(count) + ")");
}

void RecordingProtocol::processAppServerMessage(APPServerToBOSCommandType* m) {
    record("processAppServerMessage(" + std::to_string(m->command) + ")");
}
