// The diagnostics archive: naming, the worker loop and the build of one archive (working
// folder, "events.log", "property.cfg", tar). Builds run on the worker thread.
#include "diagnosticsv16.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "databasepropertyv16.h"
#include "databasestatisticsv16.h"
#include "databasetransactionlistv16.h"
#include "execthread.h"
#include "inifile.h"
#include "ocpplogv16.h"
#include "ocpptypes_v16.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"

// Turns a diagnostics request into a gzip-compressed tar and signals how the build ended. The
// location yields a parts mask, which this table ties to letters and member files. Jobs wait in
// jobs_ until threadCallback, on the worker thread, hands them one at a time to
// createDiagnosticsFile. That empties the working folder, writes the selected members into it and
// runs tar over them, so two builds must not overlap. Destructor, loop and running tar share the
// queue's stop state, which is how a shutdown reaches a build in progress.
const diagn_prefix_row_v16 diagn_prefix_v16[4] = {
    {DIAGNOSTICS_PART_PROPERTY, 'a', "property.cfg"},
    {DIAGNOSTICS_PART_EVENTLOG, 'c', "events.log"},
    {DIAGNOSTICS_PART_DEBUGLOG, 'd', "corvexd.log"},
    {DIAGNOSTICS_PART_NETWARDEN, 'n', "Netwarden.log"},
};

namespace {

namespace fs = std::filesystem;

constexpr const char* kTar = "/bin/tar";
constexpr const char* kLogFolder = "/mnt/config/qv/log";
// Appears only in the trace text; logFolderFiles applies the same pattern in code.
constexpr const char* kLogPattern = "/mnt/config/qv/log/*.*";
constexpr const char* kJoinedLog = "ocppd.log";
constexpr const char* kWhiteListCacheSize = "1000";
constexpr int kTraceLevel = 6;
// GNU tar's status and message for an archive written while a member grew as it was read:
// the archive holds the member as it was when tar began it.
constexpr int kTarFileChanged = 1;
// Compared with tar's output, so it holds only while tar runs with LC_ALL=C.
constexpr const char* kTarFileChangedText = "file changed as we read it";
// Negative, so it cannot be mistaken for an exit status of tar.
constexpr int kNotRun = -1;
constexpr auto kPauseAfterJob = std::chrono::milliseconds(10);

// Needed wherever a path goes straight to the file system or into tar's arguments. The ini writer,
// joinLogFiles and the run options are given the board path itself.
std::string real(const QString& boardPath) {
    return qv_path(boardPath.toStdString());
}

// A mask of 0 means that nothing was chosen and selects every part. Mask 5 (1 + 4) selects the
// property file and the debug log but not the event log.
bool selected(int parts, int bit) {
    return parts == 0 || (parts & bit) != 0;
}

const char* fileOf(int bit) {
    for (const diagn_prefix_row_v16& row : diagn_prefix_v16) {
        if (row.bit == bit)
            return row.file;
    }
    return "";
}

// Regular files of the log folder with a point in their name, as the shell's "*.*" gives
// them: hidden ones left out, sorted by name.
std::vector<std::string> logFolderFiles() {
    std::vector<std::string> names;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the names gathered so far, perhaps none, are returned.
    std::error_code ec;
    for (fs::directory_iterator it(qv_path(kLogFolder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name[0] != '.' && name.find('.') != std::string::npos && it->is_regular_file(typeError))
            names.push_back(name);
    }
    // Directory iteration has no defined order; sorting gives the archive a repeatable one.
    std::sort(names.begin(), names.end());
    return names;
}

// The statistics table read through the object's own connection.
class StatisticsReader : public DatabaseStatisticsV16 {
public:
    using DatabaseObjectV16::descriptor;
    using DatabaseObjectV16::handle;
    using DatabaseStatisticsV16::DatabaseStatisticsV16;
};

// SQL text with the values of its "?" beside it.
struct Query {
    std::string sql;
    SqlParams params;

    // Text and values must be added together and in the same order, because the n-th "?" of the
    // finished statement takes the n-th entry of params.
    void add(const std::string& text, SqlParams values = {}) {
        sql += text;
        params.insert(params.end(), values.begin(), values.end());
    }
};

// The counters of the statistics section, read over the job's time window.
class StatisticsCounters {
public:
    StatisticsCounters(StatisticsReader& db, const QString& start, const QString& stop) : db_(db) {
        // Columns are taken by position: time, key, type, result. Reordering them in the
        // descriptor would silently change what every counter reads.
        const db_table& table = db.descriptor()->tables[0];
        table_ = table.name;
        timestamp_ = table.columns[0].name;
        key_ = table.columns[1].name;
        type_ = table.columns[2].name;
        result_ = table.columns[3].name;
        // Milliseconds since the epoch: the seconds of the text and its last three digits.
        const std::string stamp =
            "strftime('%s', " + timestamp_ + ")*?+substr(" + timestamp_ + ", -3, 3)";
        // For "2024-01-01T00:00:00.250" this gives 1704067200 * 1000 + 250 = 1704067200250. The
        // text must therefore end in three millisecond digits. The given time appears twice in the
        // expression, so it is bound twice.
        const std::string given = "strftime('%s', ?)*?+substr(?, -3, 3)";
        // An empty text adds no condition, which leaves that end of the window open. Both ends are
        // inclusive.
        if (!start.isEmpty()) {
            const std::string t = start.toStdString();
            window_.push_back({stamp + " >= " + given, {1000, t, 1000, t}});
        }
        if (!stop.isEmpty()) {
            const std::string t = stop.toStdString();
            window_.push_back({stamp + " <= " + given, {1000, t, 1000, t}});
        }
    }

    // Rows of the key, those whose column holds one of the values when values are given.
    long long rows(int key, const std::string& column = {}, std::vector<int> values = {}) {
        Query q = where("SELECT COUNT(*) FROM ", key);
        if (!values.empty()) {
            // The parentheses are required: AND binds tighter than OR in SQL, so without them the
            // second value would match rows of other keys and outside the window. Values {6, 8}
            // give " AND (type = ? OR type = ?)", with the column's real name in place of type.
            q.add(" AND (");
            for (size_t i = 0; i < values.size(); ++i)
                q.add((i ? " OR " : "") + column + " = ?", {values[i]});
            q.add(")");
        }
        return number(q);
    }

    // Result of the newest row of the key.
    long long newest(int key) {
        // The window applies here too, so this is the last value recorded inside it, not
        // necessarily the latest in the table. With no row in the window the result is 0.
        Query q = where("SELECT " + result_ + " FROM ", key);
        q.add(" ORDER BY " + timestamp_ + " DESC LIMIT 1");
        return number(q);
    }

    const std::string& type() const { return type_; }
    const std::string& result() const { return result_; }

private:
    // Builds the part shared by all counters: the window's bounds, if any, then the key. The key
    // comes last without a trailing AND, so callers can append either a further condition or an
    // ORDER BY.
    Query where(const std::string& select, int key) {
        Query q;
        q.add(select + table_ + " WHERE ");
        for (const Query& bound : window_)
            q.add("(" + bound.sql + ") AND ", bound.params);
        // The key number is an index into the name table and must lie within it; the column is
        // compared with the name, not the number.
        q.add(key_ + " = ?", {db_row_statistics_key_v16[key].name});
        return q;
    }

    // The first column of the first row as a number; 0 when nothing can be read.
    long long number(const Query& q) {
        sqlite3* handle = db_.handle();
        sqlite3_stmt* stmt = nullptr;
        if (!handle || sqlite3_prepare_statement(handle, &stmt, q.sql.c_str()) != SQLITE_OK)
            return 0;
        // Stays 0 when binding fails or no row comes back, and the statement is finalized on those
        // paths as well. A failed query therefore looks the same in the report as a true count of
        // zero.
        long long value = 0;
        if (sqlite3_bind_params(stmt, q.params) == SQLITE_OK &&
            sqlite3_run_query(handle, stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }

    // Held by reference: the reader must outlive the counters.
    StatisticsReader& db_;
    std::string table_, timestamp_, key_, type_, result_;
    std::vector<Query> window_;
};

std::string timeText(const timeval& t, const char* format) {
    char text[OCPP_TIME_TEXT_SIZE] = {};
    time_to_string_v16(&t, format, sizeof text, text);
    return text;
}

}  // namespace

int parseDiagnosticsOptional(const char* location) {
    if (!location)
        return 0;
    std::string text = location;
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return 0;
    const size_t underscore = text.find('_', slash + 1);
    if (underscore == std::string::npos)
        return 0;
    const std::string letters = text.substr(underscore);
    int parts = 0;
    for (const diagn_prefix_row_v16& row : diagn_prefix_v16) {
        if (letters.find(row.letter) != std::string::npos)
            parts |= row.bit;
    }
    return parts;
}

// The thread starts last, when the members are initialised and the object has already moved to it.
// Because the object lives there, the slot connected to started runs on the worker and stays in
// the job loop until the queue ends it.
DiagnosticsV16::DiagnosticsV16(QuovantIndex index, const QString& basePath, OCPPServiceV16* service)
    : index_(index),
      basePath_(basePath),
      folder_(QString::asprintf("%s/%s", qPrintable(basePath), "/diagnostics")),
      service_(service) {
    thread_ = new ExecThread;
    // Owned here and deleted by the destructor.
    disconnect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    moveToThread(thread_);
    connect(thread_, &QThread::started, this, &DiagnosticsV16::threadCallback);
    thread_->start(QThread::InheritPriority);
}

DiagnosticsV16::~DiagnosticsV16() {
    // The stop must come first: threadCallback holds the thread for as long as it takes jobs, so
    // quit() alone would not end it and wait() would block. The thread object is deleted only
    // after it has finished.
    jobs_.stop();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

// Time 1704067200 with mask 0 gives "diagn20240101T0000_acd.tgz". The Netwarden bit stays in the
// returned mask but adds no letter. Requests within the same minute that select the same parts get
// the same name.
void DiagnosticsV16::getDiagnosticsFileName(const char* location, time_t requestTime, QString* name,
                                            int* parts) {
    const int mask = parseDiagnosticsOptional(location);
    std::string text = "diagn" + timeText(timeval{requestTime, 0}, "%Y%m%dT%H%M") + "_";
    for (const diagn_prefix_row_v16& row : diagn_prefix_v16) {
        if (row.bit != DIAGNOSTICS_PART_NETWARDEN && selected(mask, row.bit))
            text += row.letter;
    }
    text += ".tgz";
    // Taking the minimum means the name can only be shortened; resize would otherwise pad it with
    // null characters.
    text.resize(std::min<size_t>(text.size(), DIAGNOSTICS_FILE_NAME_MAX));
    if (name)
        *name = QString::fromStdString(text);
    if (parts)
        *parts = mask;
}

void DiagnosticsV16::enqueue(const DiagnosticsQueueData_v16& job) {
    jobs_.append(job);
}

void DiagnosticsV16::threadCallback() {
    DiagnosticsQueueData_v16 job;
    while (jobs_.take(&job)) {
        const int result =
            createDiagnosticsFile(job.fileName, job.parts, job.startTime, job.stopTime);
        // Checked before the signal, so a build cut short by the destructor reports nothing.
        if (jobs_.stopped())
            return;
        emit createDiagnosticsFileDone(result);
        if (!jobs_.pause(kPauseAfterJob))
            return;
    }
}

// Removes the members left by the previous job, and with them an earlier archive whose name was
// relative and so lay in this folder.
bool DiagnosticsV16::clearDiagnosticsFiles() {
    OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug, "%s enter", "clearDiagnosticsFiles");
    const bool emptied = qv_empty_real_folder(real(folder_));
    OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug, "%s exit", "clearDiagnosticsFiles");
    return emptied;
}

// The file name and both times serve the trace message only; the window does not narrow the
// events.
void DiagnosticsV16::createEventLogFile(const QString& fileName, const QString& startTime,
                                        const QString& stopTime) {
    const QString joined = folder_ + "/" + kJoinedLog;
    const QString events = folder_ + "/" + fileOf(DIAGNOSTICS_PART_EVENTLOG);
    OCPPLogV16* log = OCPPLogV16::instance();
    const QString input = log ? log->getFileName() : QString();
    OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug,
                        "%s filename %s startTime %s stopTime %s, inputFile %s outputFile %s",
                        "createEventLogFile", qPrintable(fileName), qPrintable(startTime),
                        qPrintable(stopTime), qPrintable(input), qPrintable(events));
    // The whole log, oldest file first; without a log the file is empty.
    std::error_code ec;
    // A leftover joined file would make the existence check below pass even if this join wrote
    // nothing.
    fs::remove(real(joined), ec);
    if (log)
        log->joinLogFiles(joined.toUtf8().constData());
    if (!fs::exists(real(joined), ec)) {
        std::FILE* empty = std::fopen(real(joined).c_str(), "w");
        if (empty)
            std::fclose(empty);
    }
    // If this fails, the error is only logged here. The member is still in tar's argument list, so
    // tar fails on the missing file and its status reaches the caller.
    fs::rename(real(joined), real(events), ec);
    if (ec)
        OCPPLogV16::postLog(3, LogEvent_Debug, "createEventLogFile: %s not written: %s",
                            qPrintable(events), ec.message().c_str());
    OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug, "%s end", "createEventLogFile");
}

void DiagnosticsV16::createPropertyFile(const QString& startTime, const QString& stopTime) {
    DatabasePropertyV16 property(index_, basePath_);
    StatisticsReader statistics(index_, basePath_);
    {
        // Needed only for its backup, so the inner scope ends it before the report is written.
        DatabaseTransactionListV16 transactions(index_, basePath_);
        property.backup();
        statistics.backup();
        transactions.backup();
    }

    const QString path = folder_ + "/" + fileOf(DIAGNOSTICS_PART_PROPERTY);
    iniparser ini = {};
    if (inifile_new(path.toUtf8().constData(), &ini) != 0) {
        OCPPLogV16::postLog(3, LogEvent_Debug, "createPropertyFile: cannot create %s",
                            qPrintable(path));
        inifile_free(&ini);
        return;
    }
    // A failed entry is logged and the rest are still written, so one bad value does not cost the
    // whole report.
    auto set = [&](const char* section, const char* key, const std::string& value) {
        if (inifile_set_entry(&ini, section, key, value.c_str()) != 0) {
            OCPPLogV16::postLog(3, LogEvent_Debug, "createPropertyFile: %s:%s not written", section,
                                key);
        }
    };
    // Every key of a table with its stored value (empty when none is stored), from the
    // first key up to keyCount.
    auto table = [&](int number, int keyCount, std::vector<std::string> left) {
        const char* section = db_property_v16.tables[number].name;
        make_section(&ini, section);
        for (int key = 0; key < keyCount; ++key) {
            const char* name = db_property_v16.tables[number].rows[key].name;
            if (std::find(left.begin(), left.end(), name) != left.end())
                continue;
            // Cleared for each key, so one without a stored value is written empty and does not
            // repeat its predecessor's.
            sqlite_cell value = {};
            property.get_value_by_key(number, key, value);
            set(section, name, value);
        }
    };

    table(DATABASE_PROPERTY_TABLE_STATIC, property.get_maxkey(DATABASE_PROPERTY_TABLE_STATIC), {});
    const char* dynamic = db_property_v16.tables[DATABASE_PROPERTY_TABLE_DYNAMIC].name;
    make_section(&ini, dynamic);
    timeval now{};
    const int64_t ms = getTime_v16();
    now.tv_sec = static_cast<time_t>(ms / 1000);
    // The remainder is in milliseconds and tv_usec in microseconds: 1704067200250 splits into
    // 1704067200 s and 250000 us.
    now.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    set(dynamic, "time", timeText(now, OCPP_TIME_FORMAT_LOG));
    table(DATABASE_PROPERTY_TABLE_DYNAMIC, property.get_maxkey(DATABASE_PROPERTY_TABLE_DYNAMIC),
          {"chargerStatus", "DiagnosticsFlags"});
    // A key count of 1 writes the first key of this table only.
    table(DATABASE_PROPERTY_TABLE_MEASUREMENTS, 1, {});
    table(DATABASE_PROPERTY_TABLE_CONFIGURATION,
          property.get_maxkey(DATABASE_PROPERTY_TABLE_CONFIGURATION), {});

    const char* section = "statistics";
    make_section(&ini, section);
    set(section, "startTime", startTime.toStdString());
    set(section, "endTime", stopTime.toStdString());
    set(section, "whiteListCacheSize", kWhiteListCacheSize);
    StatisticsCounters counters(statistics, startTime, stopTime);
    const std::string& type = counters.type();
    const std::string& result = counters.result();
    // Each entry runs its own query. Entries without a filter count all results, so "messagesSent"
    // includes the rows counted again as faulty or not confirmed.
    const struct {
        const char* name;
        long long value;
    } values[] = {
        {"whiteListCacheEntries", counters.newest(DATABASE_STATISTICS_KEY_WHITELISTCACHEENTRIES)},
        {"messagesSent", counters.rows(DATABASE_STATISTICS_KEY_MESSAGESSENT)},
        {"messagesSentWithFault", counters.rows(DATABASE_STATISTICS_KEY_MESSAGESSENT, result, {1})},
        {"messagesSentNotConfirmed",
         counters.rows(DATABASE_STATISTICS_KEY_MESSAGESSENT, result, {2})},
        {"messagesReceived", counters.rows(DATABASE_STATISTICS_KEY_MESSAGESRECEIVED)},
        {"messagesReceivedIncorrect",
         counters.rows(DATABASE_STATISTICS_KEY_MESSAGESRECEIVED, result, {1})},
        // StartTransaction and StopTransaction
        {"transactions", counters.rows(DATABASE_STATISTICS_KEY_MESSAGESSENT, type, {6, 8})},
        {"transactionsWaiting", counters.newest(DATABASE_STATISTICS_KEY_TRANSACTIONSWAITING)},
        {"transactionsDropped", counters.rows(DATABASE_STATISTICS_KEY_TRANSACTIONSDROPPED)},
        {"authorizationAccepted",
         counters.rows(DATABASE_STATISTICS_KEY_AUTHORIZATION, result, {0})},
        {"authorizationBlocked", counters.rows(DATABASE_STATISTICS_KEY_AUTHORIZATION, result, {1})},
        {"authorizationExpired", counters.rows(DATABASE_STATISTICS_KEY_AUTHORIZATION, result, {2})},
        {"authorizationInvalid", counters.rows(DATABASE_STATISTICS_KEY_AUTHORIZATION, result, {3})},
        {"authorizationConcurrentTx",
         counters.rows(DATABASE_STATISTICS_KEY_AUTHORIZATION, result, {4})},
        {"connectionLost", counters.rows(DATABASE_STATISTICS_KEY_NETCONNECTION, result, {0})},
    };
    for (const auto& v : values)
        set(section, v.name, std::to_string(v.value));

    if (inifile_save(&ini) != 0)
        OCPPLogV16::postLog(3, LogEvent_Debug, "createPropertyFile: cannot save %s",
                            qPrintable(path));
    inifile_free(&ini);
}

int DiagnosticsV16::createDiagnosticsFile(const QString& fileName, int parts,
                                          const QString& startTime, const QString& stopTime) {
    // A build the destructor stops ends between its steps, or by ending tar.
    if (jobs_.stopped() || !clearDiagnosticsFiles())
        return kNotRun;

    // The event log and property file are named relative to the working folder, which is tar's
    // starting directory.
    std::vector<std::string> argv = {kTar, "-zcf", real(fileName)};
    if (selected(parts, DIAGNOSTICS_PART_EVENTLOG)) {
        createEventLogFile(fileName, startTime, stopTime);
        argv.push_back(fileOf(DIAGNOSTICS_PART_EVENTLOG));
    }
    if (selected(parts, DIAGNOSTICS_PART_PROPERTY)) {
        createPropertyFile(startTime, stopTime);
        argv.push_back(fileOf(DIAGNOSTICS_PART_PROPERTY));
    }
    if (selected(parts, DIAGNOSTICS_PART_DEBUGLOG)) {
        OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug,
                            "%s filename %s startTime %s stopTime %s, inputFile %s outputFile %s",
                            "createDebugLogFile", qPrintable(fileName), qPrintable(startTime),
                            qPrintable(stopTime), kLogPattern, qPrintable(fileName));
        // Named from the root, as tar names them when given the folder's absolute paths.
        const std::vector<std::string> files = logFolderFiles();
        if (!files.empty()) {
            // tar applies -C to the names that follow it, so the log folder's files must come
            // after the two working-folder members.
            argv.push_back("-C");
            argv.push_back(qv_path("/"));
            // Skips the leading '/': a file "x.log" becomes "mnt/config/qv/log/x.log", found from
            // the root just set.
            for (const std::string& name : files)
                argv.push_back(std::string(kLogFolder + 1) + "/" + name);
        }
        OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug, "%s end", "createDebugLogFile");
    }

    if (jobs_.stopped())
        return kNotRun;
    RunOptions options;
    options.directory = folder_.toStdString();
    options.capture_output = true;
    // The "file changed" message arrives on stderr; unless merged it would be missing from the
    // output searched below.
    options.merge_stderr = true;
    options.stop = jobs_.stopFlag();
    options.environment = {"LC_ALL=C"};  // tar's messages untranslated
    const RunResult r = qv_run(argv, options);
    if (!r.output.empty())
        OCPPLogV16::postLog(kTraceLevel, LogEvent_Debug, "createDiagnosticsFile: %s",
                            r.output.c_str());
    if (r.stopped || r.exit_code < 0)  // not started, killed or stopped
        return kNotRun;
    // Status 1 alone is not enough, so the message must be present too. Log files may be written
    // to while tar reads them, and such an archive counts as a success. Any other status is
    // returned as it is, even if the message appears.
    if (r.exit_code == kTarFileChanged && r.output.find(kTarFileChangedText) != std::string::npos)
        return 0;
    return r.exit_code;
}
