// The payload codec beside Qt's bare JSON parse of the same text: parsing a BootNotification
// answer into its record, and building a BootNotification and a MeterValues request with ten
// sampled values into their payload maps. Writing a map as compact JSON text is Qt's own work
// (the transport's) and is measured apart.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "messageserializev16.h"

namespace {

using M = MessageSerializeV16;

// Both answer benchmarks read these same bytes, so the difference between their times is the cost
// of filling the record.
const QByteArray kBootAnswer =
    R"({"currentTime":"2021-06-30T12:00:00.123Z","interval":300,"status":"Accepted"})";

// Casts away const because the record members take char*. The literals stay read-only: writing
// through a returned pointer is undefined behaviour.
char* text(const char* s) {
    return const_cast<char*>(s);
}

QByteArray compact(const M::Payload& map) {
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

M::Payload buildBootNotification() {
    // Positional initialisation: the strings must follow the declaration order of the struct's
    // members.
    cs__BootNotificationRequestV16 r{text("Quovant"),         text("AC22"),    text("CP-0001"),
                                     text("BOX-0001"),        text("V7.0"),    text("8949020000"),
                                     text("262011234567890"), text("builtin"), text("MTR-1")};
    return M::ws_serialize__BootNotificationRequest(&r);
}

M::Payload buildMeterValues() {
    // The three arrays are read as columns: sample i takes index i of each, so sample 3 gets
    // measurand 1, unit 10 and phase 1. The samples hold pointers into them, not values.
    static int measurands[10] = {4, 13, 1, 1, 1, 21, 21, 21, 2, 20};
    static int units[10] = {0, 4, 10, 10, 10, 11, 11, 11, 10, 12};
    static int phases[10] = {0, 0, 0, 1, 2, 4, 5, 6, 0, 0};
    static int context = 4;
    cs__SampledValue samples[10];
    for (int i = 0; i < 10; ++i) {
        samples[i].value = text("1234.5");
        samples[i].context = &context;
        samples[i].measurand = &measurands[i];
        samples[i].unit = &units[i];
        samples[i].phase = &phases[i];
    }
    // The count 10 must match the length of samples. 1625054400 is 2021-06-30 12:00:00 UTC.
    cs__MeterValue meter{{1625054400, 250000}, 10, samples};
    int transactionId = 42;
    cs__MeterValuesRequest r{1, &transactionId, 1, &meter};
    return M::ws_serialize__MeterValuesRequest(&r);
}

void qtParse(benchmark::State& state, const QByteArray& json) {
    // Each pass includes taking the root object as well as the parse. DoNotOptimize keeps the
    // otherwise unused result from being discarded.
    for (auto _ : state) {
        QJsonObject object = QJsonDocument::fromJson(json).object();
        benchmark::DoNotOptimize(object);
    }
}

void BM_QtParse_BootNotificationAnswer(benchmark::State& state) {
    qtParse(state, kBootAnswer);
}

void BM_Codec_ParseBootNotificationAnswer(benchmark::State& state) {
    for (auto _ : state) {
        cs__BootNotificationResponseV16 response;
        M::ws_default__BootNotificationResponse(&response);
        // Starts as an error, so a parse that never sets the result counts as failed.
        OCPP_ERROR_v16 result = OCPP_ERROR_v16::UNKNOWN;
        // The text is parsed inside the timed loop, as in qtParse(), so both figures include Qt's
        // share.
        M::ws_get__BootNotificationResponse(QJsonDocument::fromJson(kBootAnswer).object(),
                                            &response, &result);
        if (result != OCPP_ERROR_v16::NONE)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(response);
    }
}

void BM_QtParse_BootNotificationRequest(benchmark::State& state) {
    // The request text is built once, as an argument, before qtParse() starts its loop, so only
    // parsing is timed.
    qtParse(state, compact(buildBootNotification()));
}

// The time covers filling the record as well as turning it into the map.
void BM_Codec_BuildBootNotificationRequest(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(buildBootNotification());
}

void BM_QtParse_MeterValues10Request(benchmark::State& state) {
    qtParse(state, compact(buildMeterValues()));
}

void BM_Codec_BuildMeterValues10Request(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(buildMeterValues());
}

void BM_QtWrite_MeterValues10Request(benchmark::State& state) {
    // Built outside the loop so that only the conversion to text is timed.
    const M::Payload map = buildMeterValues();
    for (auto _ : state)
        benchmark::DoNotOptimize(compact(map));
}

}  // namespace

BENCHMARK(BM_QtParse_BootNotificationAnswer);
BENCHMARK(BM_Codec_ParseBootNotificationAnswer);
BENCHMARK(BM_QtParse_BootNotificationRequest);
BENCHMARK(BM_Codec_BuildBootNotificationRequest);
BENCHMARK(BM_QtParse_MeterValues10Request);
BENCHMARK(BM_Codec_BuildMeterValues10Request);
BENCHMARK(BM_QtWrite_MeterValues10Request);

BENCHMARK_MAIN();
