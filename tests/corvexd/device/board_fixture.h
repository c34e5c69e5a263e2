// A control board played by the test: the three control-board segments created in the
// test's own IPC namespace inside a sandbox, written field by field, and a log of the
// signals the device classes emit.
#pragma once

#include <QObject>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_log.h"
#include "cb_bridge.h"
#include "cb_inst.h"
#include "controlboarddevice.h"
#include "controlboardstate.h"
#include "nb_inst.h"
#include "qv_shm.h"
#include "sandbox.h"

// The segments exist from SetUp to TearDown, once per test. Values go in through the board helpers
// on the receive side, and what the code under test wrote comes back through sent and sendBytes on
// the send side.
class BoardTest : public SandboxTest {
protected:
    void SetUp() override {
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            ASSERT_EQ(qv_shm_create(row), 0) << row;
    }
    void TearDown() override {
        for (int row : {QV_SHM_CB_RCV, QV_SHM_CB_SND, QV_SHM_BRIDGE})
            qv_shm_delete(row);
    }

    // The address is looked up at each call, so it follows the current mapping. It is usable only
    // between SetUp and TearDown.
    static void* rcv() { return qv_shm_mapping[QV_SHM_CB_RCV].address; }
    static void* snd() { return qv_shm_mapping[QV_SHM_CB_SND].address; }
    static void* bridge() { return qv_shm_mapping[QV_SHM_BRIDGE].address; }

    // Sets a named field of the receive record, as the board would.
    static void board(const char* name, int64_t value) {
        const ShmField* field = shm_field_find(kCbInstFields, name);
        // An unknown name fails the test but returns only from this helper; the segment is left
        // unchanged.
        ASSERT_NE(field, nullptr) << name;
        shm_field_set(rcv(), *field, value);
    }
    // Stores the word lowest byte first at offsets 4 to 11, whatever the byte order of the host.
    // For 0x0102, offset 4 gets 0x02, offset 5 gets 0x01 and the other six get zero.
    static void boardFault(uint64_t word) {
        for (int i = 0; i < 8; ++i)
            shm_store_byte(rcv(), 4 + i, static_cast<uint8_t>(word >> (8 * i)));
    }
    static void boardVersion(const char* text) {
        // All eight bytes are written each time, so a short version is padded with zeros and wipes
        // a longer one. A text of eight characters or more fills the field and has no terminator.
        char version[8] = {};
        std::memcpy(version, text, std::min<size_t>(std::strlen(text), 8));
        shm_write_bytes(rcv(), 108, version, 8);
    }
    static int64_t sent(const char* name) {
        const ShmField* field = shm_field_find(kNbInstFields, name);
        // EXPECT is used because ASSERT can't return from a function with a result. An unknown
        // name therefore gives -1 together with a recorded failure.
        EXPECT_NE(field, nullptr) << name;
        return field ? shm_field_get(snd(), *field) : -1;
    }
    // Copies the whole send record, so a test can compare every byte and not just named fields.
    static std::vector<uint8_t> sendBytes() {
        std::vector<uint8_t> bytes(sizeof(Common_Shm_NB_Inst_S));
        shm_read_bytes(bytes.data(), snd(), 0, bytes.size());
        return bytes;
    }
};

// Arguments travel as doubles, so the format may hold only floating-point conversions: whole
// numbers use %.0f and are exact up to 2^53. Unused arguments are ignored, and text past 159
// characters is cut.
inline std::string fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Records the signals a state reader and a device have in common.
template <class T>
void recordCommonSignals(T* s, CallLog& log, QObject* context) {
    // T works for both classes because these signals share names and parameters. The lambdas hold
    // log by reference, so it must outlive the connections, which end when s or context is
    // destroyed.
    QObject::connect(s, &T::faultChanged, context,
                     [&log](quint64 v) { log.add(fmt("faultChanged(%.0f)", double(v))); });
    QObject::connect(s, &T::controlboardRXChanged, context,
                     [&log](quint8 v) { log.add(fmt("controlboardRXChanged(%.0f)", v)); });
    QObject::connect(s, &T::currentCapacityChanged, context,
                     [&log](quint16 v) { log.add(fmt("currentCapacityChanged(%.0f)", v)); });
    QObject::connect(s, &T::pilotSignalChanged, context, [&log](quint8 v, quint64 f) {
        log.add(fmt("pilotSignalChanged(%.0f,%.0f)", v, double(f)));
    });
    QObject::connect(s, &T::chargingStateChanged, context, [&log](ChargingStateType v) {
        log.add(fmt("chargingStateChanged(%.0f)", v));
    });
    QObject::connect(s, &T::authorizationStateChanged, context,
                     [&log](quint8 v) { log.add(fmt("authorizationStateChanged(%.0f)", v)); });
    QObject::connect(s, &T::cableResistanceStateChanged, context,
                     [&log](quint8 v) { log.add(fmt("cableResistanceStateChanged(%.0f)", v)); });
}

// Records every signal of a state reader, in emission order.
inline void recordSignals(ControlBoardState* s, CallLog& log, QObject* context) {
    // The log follows emission order as long as the emitting code runs in the thread of context;
    // from another thread Qt would queue the lambdas.
    recordCommonSignals(s, log, context);
    QObject::connect(s, &ControlBoardState::activeChanged, context,
                     [&log](quint8 v) { log.add(fmt("activeChanged(%.0f)", v)); });
    QObject::connect(s, &ControlBoardState::networkboardReadyStateChanged, context,
                     [&log](quint8 v) { log.add(fmt("networkboardReadyStateChanged(%.0f)", v)); });
    QObject::connect(s, &ControlBoardState::chargerReadyStateChanged, context,
                     [&log](quint8 v) { log.add(fmt("chargerReadyStateChanged(%.0f)", v)); });
    // The value keeps three decimals, so id 3 with 1.5 is logged as
    // "recordMinMaxValuesChanged(3,1.500)".
    QObject::connect(s, &ControlBoardState::recordMinMaxValuesChanged, context,
                     [&log](quint8 id, double v) {
                         log.add(fmt("recordMinMaxValuesChanged(%.0f,%.3f)", id, v));
                     });
}

// Records every signal of a control-board device, in emission order.
inline void recordSignals(ControlBoardDevice* d, CallLog& log, QObject* context) {
    recordCommonSignals(d, log, context);
    // This signal carries more here than in the state reader, so it can't be part of the common
    // set.
    QObject::connect(d, &ControlBoardDevice::activeChanged, context,
                     [&log](quint8 a, bool reset, quint16 cap, QString version) {
                         // The version is text, which fmt can't take, so it is appended
                         // afterwards, giving for example "activeChanged(1,0,32,1.05)".
                         log.add(fmt("activeChanged(%.0f,%.0f,%.0f,", a, reset, cap) +
                                 version.toStdString() + ")");
                     });
    QObject::connect(d, &ControlBoardDevice::communicationChannelAttached, context,
                     [&log] { log.add("communicationChannelAttached()"); });
    QObject::connect(d, &ControlBoardDevice::chargerReadySignalAttached, context,
                     [&log] { log.add("chargerReadySignalAttached()"); });
}
