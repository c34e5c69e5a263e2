// The record of the queue "/ocpp-database-msq": one counted event on its way to the
// statistics table. Written and read inside corvexd only; packed, little-endian, zeroed by
// the sender. The time stamp need not be terminated in a received record: read it with
// qv_field_text(timestamp, STATISTICS_TIMESTAMP_MAX).
#pragma once

#include <cstddef>
#include <cstdint>

#define OCPP_DATABASE_MSQ_NAME "/ocpp-database-msq"
#define OCPP_DATABASE_MSQ_DEPTH 50
// The one message type the reader takes; every other value is dropped.
#define STATISTICS_MESSAGE_TYPE_COUNT 0
// Characters of the time stamp; the field's last byte stays 0.
#define STATISTICS_TIMESTAMP_MAX 30

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

struct __attribute__((packed)) StatisticsQueueMessage {
    int32_t messageType;
    uint8_t key;  // DataBaseStatisticsKey_v16
    char timestamp[STATISTICS_TIMESTAMP_MAX + 1];
    int32_t type;    // meaning depends on the key
    int32_t result;  // meaning depends on the key
};
static_assert(sizeof(StatisticsQueueMessage) == 44, "StatisticsQueueMessage is 44 bytes");
static_assert(offsetof(StatisticsQueueMessage, key) == 4, "key at 4");
static_assert(offsetof(StatisticsQueueMessage, timestamp) == 5, "timestamp at 5");
static_assert(offsetof(StatisticsQueueMessage, type) == 36, "type at 36");
static_assert(offsetof(StatisticsQueueMessage, result) == 40, "result at 40");
