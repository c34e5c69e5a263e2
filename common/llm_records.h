// Records of local load management that cross a process or a station: the request and
// the reply on TCP port 54321, and the status report on "/cgi-llm-msq" that llmreq-cgi
// reads. Packed, little-endian; currents in 0.1 A. Text fields need not be terminated
// when they fill their width: read them with qv_field_text.
#pragma once

#include <cstddef>
#include <cstdint>

#define LLM_TCP_PORT 54321
#define LLM_MAGIC 0x5486u
#define IPC_CGI_LLM_MSQ "/cgi-llm-msq"
#define LLM_REPORT_TYPE 3
#define LLM_REPORT_MAX_ENTRIES 64

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// What one station tells the master.
struct __attribute__((packed)) _ChargePointLLMData {
    char ipaddr[18];  // the sender's own IPv4 address
    char groupidentity[64];
    char logicalid[64];
    uint8_t zero[2];
    int32_t phaseconnection;  // ChargePointLLMPhaseConnection
    int32_t reserved;
    int32_t needamp;     // the current the station asks for
    int32_t currentamp;  // the limit it applies now
    int32_t realamp[3];  // measured, in grid phase order
    uint8_t work[24];    // zero on the wire
};
static_assert(sizeof(_ChargePointLLMData) == 200, "load-management data");
static_assert(offsetof(_ChargePointLLMData, groupidentity) == 18, "group identity");
static_assert(offsetof(_ChargePointLLMData, logicalid) == 82, "logical id");
static_assert(offsetof(_ChargePointLLMData, phaseconnection) == 148, "phase connection");
static_assert(offsetof(_ChargePointLLMData, reserved) == 152, "reserved");
static_assert(offsetof(_ChargePointLLMData, needamp) == 156, "need");
static_assert(offsetof(_ChargePointLLMData, currentamp) == 160, "current offered");
static_assert(offsetof(_ChargePointLLMData, realamp) == 164, "measured currents");
static_assert(offsetof(_ChargePointLLMData, work) == 176, "working fields");

struct __attribute__((packed)) ChargePointLLMRequest {
    uint32_t magic;  // LLM_MAGIC
    _ChargePointLLMData data;
};
static_assert(sizeof(ChargePointLLMRequest) == 204, "load-management request");
static_assert(offsetof(ChargePointLLMRequest, data) == 4, "request data");

struct __attribute__((packed)) ChargePointLLMReply {
    uint32_t magic;    // LLM_MAGIC
    int32_t maxamp;    // allotted to the requester
    int32_t fallback;  // the master's fallback current
};
static_assert(sizeof(ChargePointLLMReply) == 12, "load-management reply");

// One listed station in the report.
struct __attribute__((packed)) LLMStatusEntry {
    char ipaddr[18];
    char logicalid[64];
    uint8_t zero[2];
    int32_t phaseconnection;
    int32_t needamp;
    int32_t currentamp;
    int32_t realamp[3];  // grid L1, L2, L3
};
static_assert(sizeof(LLMStatusEntry) == 108, "report entry");
static_assert(offsetof(LLMStatusEntry, phaseconnection) == 84, "entry phase connection");
static_assert(offsetof(LLMStatusEntry, realamp) == 96, "entry measured currents");

struct __attribute__((packed)) LLMStatusReport {
    int32_t type;  // LLM_REPORT_TYPE
    int32_t devicemode;
    int32_t enable;
    int32_t linkup;
    int32_t masterup;
    int32_t activedevice;
    int32_t count;  // entries used; 0 unless the station is the master
    int32_t chargernumber;
    char groupidentity[129];  // at most 64 bytes written
    char logicalid[131];      // at most 64 bytes written
    LLMStatusEntry entries[LLM_REPORT_MAX_ENTRIES];
};
static_assert(sizeof(LLMStatusReport) == 7204, "load-management status report");
static_assert(offsetof(LLMStatusReport, count) == 24, "report count");
static_assert(offsetof(LLMStatusReport, chargernumber) == 28, "report charger number");
static_assert(offsetof(LLMStatusReport, groupidentity) == 32, "report group identity");
static_assert(offsetof(LLMStatusReport, logicalid) == 161, "report logical id");
static_assert(offsetof(LLMStatusReport, entries) == 292, "report entries");
