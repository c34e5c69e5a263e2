// Books transaction messages into the transaction-message database under QV_ROOT while
// corvexd is stopped, as the station's producers would have queued them:
//   txbook start IDTAG METER TIME [reservation=N] [reason=R]
//   txbook meter IDTAG METER TIME [tx=N] [context=C] MEASURAND=VALUE ...
//   txbook stop  IDTAG METER TIME [tx=N] [reason=R] MEASURAND=VALUE ...
// METER is the energy register in Wh, TIME a UTC date-time ("2030-01-02T03:04:05.250Z"),
// R an OCPP Reason ("Local" when not given), C an OCPP ReadingContext ("Sample.Periodic"
// for meter, "Transaction.End" for stop). Each MEASURAND is one the station reads; its
// format, phase, location and unit are the station's. A start is booked with transaction id
// 0, a meter or stop with tx (0 when not given), all on connector 1. The message and its
// values go in whole; the new sequence number is printed. Exit status 0, or 1 on any error;
// refuses to run without a sandbox root.
#include <QCoreApplication>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "createdir.h"
#include "databasetransactionlistv16.h"
#include "ocpptypes_v16.h"
#include "qv_root.h"
#include "qv_string.h"

namespace {

constexpr int kIdTagMax = 20;

// Format, phase, location and unit of the values the station reads (Raw; phase -1: none).
struct Kind {
    const char* measurand;
    int phase;
    int location;
    int unit;
};
constexpr Kind kKinds[] = {
    {"Energy.Active.Import.Register", 0, 4, 0},  // L1, Outlet, Wh
    {"Current.Import", 0, 4, 10},                // A
    {"Voltage", 0, 4, 11},                       // V
    {"Temperature", -1, 0, 12},                  // Body, Celsius
    {"Energy.Active.Import.Interval", 0, 4, 0},  // Wh
    {"Current.Offered", 0, 4, 10},               // A
    {"Power.Offered", 0, 4, 4},                  // W
    {"Power.Active.Import", 0, 4, 4},            // W
};

struct Booking {
    int operation = -1;
    std::string idTag;
    double meter = 0;
    timeval time{};
    int transactionId = 0;
    int reservationId = -1;
    int reason = 0;
    int context = 0;
    std::vector<SampledValueStruct_v16> values;
};

int fail(const std::string& what) {
    std::fprintf(stderr, "txbook: %s\n", what.c_str());
    return 1;
}

bool integer(const std::string& text, int* out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool decimal(const std::string& text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
        return false;
    *out = value;
    return true;
}

bool enumeration(OcppTypeItem item, const std::string& text, int* out) {
    return string_to_status_v16(item, text.c_str(), out) == 0;
}

const Kind* kindOf(const std::string& measurand) {
    for (const Kind& kind : kKinds)
        if (measurand == kind.measurand)
            return &kind;
    return nullptr;
}

// One "key=value" argument after the fixed ones: an option or a sampled value. An empty
// text on success, else the error.
std::string take(const std::string& arg, Booking& b) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0)
        return arg + ": expected NAME=VALUE";
    const std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const bool start = b.operation == 1;
    if (key == "tx" && !start)
        return integer(value, &b.transactionId) ? "" : arg + ": not a transaction id";
    if (key == "reservation" && start)
        return integer(value, &b.reservationId) ? "" : arg + ": not a reservation id";
    if (key == "reason" && b.operation != 2)
        return enumeration(OCPP_Reason, value, &b.reason) ? "" : arg + ": not an OCPP Reason";
    if (key == "context" && b.operation == 2)
        return enumeration(OCPP_ReadingContext, value, &b.context)
                   ? ""
                   : arg + ": not an OCPP ReadingContext";
    const Kind* kind = start ? nullptr : kindOf(key);
    if (!kind)
        return arg + ": not an option or measurand of this message";
    if (b.values.size() >= METER_VALUE_SLOTS_V16)
        return arg + ": more than " + std::to_string(METER_VALUE_SLOTS_V16) + " values";
    SampledValueStruct_v16 v{};
    if (value.empty() || value.size() > 100)
        return arg + ": the value must have 1 to 100 characters";
    qv_copy_field(v.value, value.c_str());
    v.context = -1;  // set once the options are all read
    v.format = 0;    // Raw
    enumeration(OCPP_Measurand, key, &v.measurand);
    v.phase = kind->phase;
    v.location = kind->location;
    v.unit = kind->unit;
    b.values.push_back(v);
    return "";
}

std::string parse(int argc, char** argv, Booking& b) {
    if (argc < 5)
        return "usage: txbook start|meter|stop IDTAG METER TIME [NAME=VALUE ...]";
    const std::string op = argv[1];
    if (op == "start") {
        b.operation = 1;
    } else if (op == "meter") {
        b.operation = 2;
        enumeration(OCPP_ReadingContext, "Sample.Periodic", &b.context);
        enumeration(OCPP_Reason, "Other", &b.reason);
    } else if (op == "stop") {
        b.operation = 0;
        enumeration(OCPP_ReadingContext, "Transaction.End", &b.context);
    } else {
        return op + ": expected start, meter or stop";
    }
    if (b.operation != 2)
        enumeration(OCPP_Reason, "Local", &b.reason);
    b.idTag = argv[2];
    if (b.idTag.empty() || b.idTag.size() > kIdTagMax)
        return "the idTag must have 1 to " + std::to_string(kIdTagMax) + " characters";
    if (!decimal(argv[3], &b.meter))
        return std::string(argv[3]) + ": not a meter reading in Wh";
    if (string_to_datetime_v16(argv[4], &b.time) != 1)
        return std::string(argv[4]) + ": not a date-time";
    for (int i = 5; i < argc; ++i) {
        const std::string error = take(argv[i], b);
        if (!error.empty())
            return error;
    }
    for (SampledValueStruct_v16& v : b.values)
        v.context = b.context;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (!qv_sandboxed())
        return fail("QV_ROOT must name a sandbox root");
    Booking b;
    const std::string error = parse(argc, argv, b);
    if (!error.empty())
        return fail(error);
    QCoreApplication app(argc, argv);
    // The folders corvexd would make at its first start.
    createDirFor("/mnt/config/ocpp/database/.bak/.");
    DatabaseTransactionListV16 db(1, QStringLiteral("/mnt/config/ocpp/"));
    int seqNo = 0;
    const OCPP_ERROR_v16 r = db.addmessage(
        b.operation, 1, b.idTag.c_str(), b.meter, &b.time, b.transactionId, b.reservationId,
        b.reason, b.values.data(), static_cast<int>(b.values.size()), &seqNo);
    if (r != OCPP_ERROR_v16::NONE)
        return fail("not booked (storage code " + std::to_string(static_cast<int>(r)) + ")");
    std::printf("%d\n", seqNo);
    return 0;
}
