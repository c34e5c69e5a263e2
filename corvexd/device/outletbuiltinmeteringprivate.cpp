#include "outletbuiltinmeteringprivate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "createdir.h"
#include "qv_file.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

// The fraction of a Wh in 1/32 units: the top five bits of debug6.
constexpr uint16_t kFractionMask = 0xF800;

double reading(uint32_t energy, uint16_t fractionWord) {
    return static_cast<double>(energy) + (fractionWord >> 11) * 0.03125;
}

}  // namespace

OutletBuiltinMeteringPrivate::OutletBuiltinMeteringPrivate(QuovantIndex index, QObject* parent)
    : SharedMemory(parent), index_(index), rcv_(segmentAddress(Quovant[index].rcvShm)) {
    registerDeviceMetaTypes();
    std::memset(&baseline_, 0, sizeof baseline_);
    LoadPersistValue();
    setAutoRefresh(true, 1000);
}

void OutletBuiltinMeteringPrivate::setEnabled(bool enabled) {
    setPolling(enabled);
}

void OutletBuiltinMeteringPrivate::resetValues() {
    accumulated_.store(0.0);
    SavePersistValue(0.0);
}

void OutletBuiltinMeteringPrivate::refreshData() {
    if (!rcv_)
        return;
    const Common_Shm_CB_Inst_S record = cb_inst_snapshot(rcv_);
    checkMeterState(record);
    if (state_ == READY)
        readMeterValues(record);
}

void OutletBuiltinMeteringPrivate::checkMeterState(const Common_Shm_CB_Inst_S& record) {
    const MeterState state = record.cb_state.cb_ready ? READY : FAILED;
    if (state != state_) {
        state_ = state;
        emit stateChanged(state);
    }
}

void OutletBuiltinMeteringPrivate::readMeterValues(const Common_Shm_CB_Inst_S& record) {
    const uint32_t energy = record.measure_value.act_energy;
    const uint16_t fraction = record.measure_value.debug6;
    if (!baselineTaken_) {
        baseline_.measure_value.act_energy = energy;
        baseline_.measure_value.debug6 = fraction;
        baselineTaken_ = true;
        // Kept at once: a restart before the counter moves adds what it counts meanwhile.
        SavePersistValue(accumulated_.load());
    }
    const uint32_t baseEnergy = baseline_.measure_value.act_energy;
    const uint16_t baseFraction = baseline_.measure_value.debug6;
    if (energy != baseEnergy || ((fraction ^ baseFraction) & kFractionMask) != 0) {
        // In double: a counter past 2^24 Wh would lose its fraction in single precision.
        const double now = reading(energy, fraction);
        const double before = reading(baseEnergy, baseFraction);
        if (now > before)
            accumulated_.store(accumulated_.load() + (now - before));
        baseline_.measure_value.act_energy = energy;
        baseline_.measure_value.debug6 = fraction;
        SavePersistValue(accumulated_.load());
    }
    buildMeterList(record);
}

void OutletBuiltinMeteringPrivate::buildMeterList(const Common_Shm_CB_Inst_S& record) {
    values_.clear();
    for (MeterMeasurementItem item = 0; item < 8; ++item)
        values_.append(MeterValueEntry{item, calculateMeterValue(item, record)});
    emit valueChanged(values_);
}

MeterValue OutletBuiltinMeteringPrivate::calculateMeterValue(
    MeterMeasurementItem item, const Common_Shm_CB_Inst_S& record) const {
    MeterValue value;
    std::memset(&value, 0, sizeof value);
    if (item == 0) {
        const int32_t power = record.measure_value.act_power;
        value.present = 1;
        value.unit = 4;
        std::snprintf(value.value, sizeof value.value, "%f",
                      power > 0 ? static_cast<double>(power) : 0.0);
    } else if (item == 4) {
        value.present = 1;
        value.unit = 0;
        std::snprintf(value.value, sizeof value.value, "%.01f", accumulated_.load());
    }
    return value;
}

void OutletBuiltinMeteringPrivate::SavePersistValue(double value) {
    char text[64];
    // The first line stays the total alone, as every reader takes it; the board's counter
    // and fraction word follow, the baseline of the next start.
    if (baselineTaken_)
        std::snprintf(text, sizeof text, "%.01f\n%u %u", value,
                      static_cast<unsigned>(baseline_.measure_value.act_energy),
                      static_cast<unsigned>(baseline_.measure_value.debug6));
    else
        std::snprintf(text, sizeof text, "%.01f", value);
    // Replaced whole (temporary file, sync, rename): a power cut leaves the old total
    // or the new one, never a torn file.
    if (!createDirFor(BUILTIN_METER_VALUE_FILE) ||
        qv_replace_file(BUILTIN_METER_VALUE_FILE, text) != 0)
        std::fprintf(stderr, "OutletBuiltinMeteringPrivate: cannot save %s\n", text);
}

void OutletBuiltinMeteringPrivate::LoadPersistValue() {
    std::ifstream in(qv_path(BUILTIN_METER_VALUE_FILE));
    if (!in)
        return;
    char line[30] = {};
    in.getline(line, sizeof line);
    char* end = nullptr;
    const double value = std::strtod(line, &end);
    // A total that is no number, infinite or negative is no total.
    if (end == line || !std::isfinite(value) || value < 0.0)
        return;
    accumulated_.store(value);
    // The counter as last counted: what the board counts while this process is down is
    // added at the first refresh. A file of an older build has the total alone.
    unsigned long energy = 0;
    unsigned long fraction = 0;
    char tail = 0;
    if (in >> energy >> fraction && energy <= UINT32_MAX && fraction <= UINT16_MAX &&
        !(in >> tail)) {
        baseline_.measure_value.act_energy = static_cast<uint32_t>(energy);
        baseline_.measure_value.debug6 = static_cast<uint16_t>(fraction);
        baselineTaken_ = true;
    }
}
