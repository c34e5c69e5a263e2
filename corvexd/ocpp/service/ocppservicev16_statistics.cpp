// Statistics counters: any thread counts an event through the queue "/ocpp-database-msq";
// its one reader writes the rows here, keeping the table at about 1000 rows.
#include <sys/time.h>

#include <cstdint>
#include <iterator>

#include "converters.h"
#include "ocppdatabasethreadv16.h"
#include "ocppservicev16.h"
#include "ocpptypes_v16.h"
#include "statistics_queue_message.h"

namespace {

constexpr int kMaxRows = 1000;

// Which of the two numbers a key's row keeps; the other column gets "".
struct StoredColumns {
    bool type;
    bool result;
};
const StoredColumns kStored[] = {
    {false, true},  // whiteListCacheEntries: the list's size
    {false, true},  // authorizationCacheEntries: the cache's size, kept like the list's
    {true, true},   // messagesSent: the operation; 0 before sending, 1 on failure
    {true, true},   // messagesReceived: the operation
    {false, true},  // transactionsWaiting: the queue's size
    {true, false},  // transactionsDropped: the dropped message's operation
    {false, true},  // authorization: the answer's status
    {false, true},  // netConnection: the new state
};
static_assert(std::size(kStored) == std::size(db_row_statistics_key_v16), "one row per key");

}  // namespace

int OCPPServiceV16::updateStatisticCounters(DataBaseStatisticsKey_v16 key, int type, int result) {
    const int64_t ms = getTime_v16();
    const timeval now{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    char timestamp[STATISTICS_TIMESTAMP_MAX + 1] = {};
    time_to_string_v16(&now, OCPP_TIME_FORMAT_LOG, sizeof timestamp, timestamp);
    return OCPPDatabaseThreadV16::postStatisticsDatabase(key, timestamp, type, result);
}

void OCPPServiceV16::updateStatisticsDatabase(unsigned char key, const char* timestamp, int type,
                                              int result) {
    // Checked before the trim: a count that stores nothing must not cost the oldest row.
    if (key >= std::size(kStored) || !timestamp || !statisticsDb_)
        return;
    char typeText[16];
    char resultText[16];
    itostr(type, typeText);
    itostr(result, resultText);
    if (statisticsDb_->count() >= kMaxRows) {
        db_statistics_info_v16 oldest;
        if (!statisticsDb_->get_firstrow(&oldest))
            return;
        if (statisticsDb_->deleterow(oldest.timestamp, oldest.key, oldest.type, oldest.Result) !=
            OCPP_ERROR_v16::NONE)
            return;
    }
    statisticsDb_->addrow(timestamp, db_row_statistics_key_v16[key].name,
                          kStored[key].type ? typeText : "", kStored[key].result ? resultText : "");
}
