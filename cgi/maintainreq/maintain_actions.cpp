#include "maintain_actions.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bos_request.h"
#include "cgi.h"
#include "ctimer.h"
#include "ipc.h"
#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_time_scale.h"
#include "sqlite_query.h"

namespace fs = std::filesystem;

namespace maintain {
namespace {

constexpr int kTickMs = 1000;
constexpr int kCheckMs = 2000;
constexpr int kImportLimit = 1000;
constexpr int kBusyTimeoutMs = 5000;
// What a page shows of the tool's output, over all its queries; the rest is read and
// dropped.
constexpr size_t kMaxPageInput = 1u << 20;
// A CSV line: the five fields at their limits with their commas fit several times over.
constexpr size_t kMaxCsvLine = 1024;

// The words the tick handler shares with the waiting flow.
std::atomic<int> g_ticks{0};
std::atomic<int> g_answered{0};
std::string g_answerPath;  // set before the timer starts, read by the handler only

void onTick(int, siginfo_t*, void*) {
    g_ticks.fetch_add(1);
    if (access(g_answerPath.c_str(), F_OK) == 0)
        g_answered.store(1);
}

void sleepMs(int64_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep_full(t);
}

void removePath(const char* board_path) {
    std::error_code ec;
    fs::remove_all(qv_path(board_path), ec);
}

// True when a line of the answer, ended by a line feed, is "SUCCESS" in any case.
bool answerIsSuccess(const char* board_path) {
    std::ifstream in(qv_path(board_path), std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            return false;  // the last line had no line feed
        if (strcasecmp(line.c_str(), "SUCCESS") == 0)
            return true;
    }
    return false;
}

struct Handshake {
    const char* request;
    const char* answer;
    const char* content;  // written into the request file; null: created empty when missing
    int ticks;
    int timeoutCode;
    int failCode;
};

int handshake(const Handshake& h) {
    // An answer left by an earlier run must not be taken for this one.
    removePath(h.answer);
    if (h.content) {
        if (qv_replace_file(h.request, std::string(h.content) + "\n") != 0) {
            cgi_trace("could not write %s: %s\n", h.request, std::strerror(errno));
            return h.failCode;
        }
    } else {
        // A request file already there is kept; anything else at its name (a link) is
        // replaced, never opened.
        struct stat st {};
        if (!(lstat(qv_path(h.request).c_str(), &st) == 0 && S_ISREG(st.st_mode)) &&
            qv_replace_file(h.request, "") != 0) {
            cgi_trace("could not create %s: %s\n", h.request, std::strerror(errno));
            return h.failCode;
        }
    }

    g_ticks = 0;
    g_answered = 0;
    g_answerPath = qv_path(h.answer);
    ctimer timer;
    if (ctimer_create(SIGRTMAX, &timer, onTick) != 0) {
        removePath(h.request);
        cgi_trace("could not create the tick timer\n");
        return h.failCode;
    }
    if (!ctimer_start(&timer, static_cast<uint64_t>(qv_scaled_ms(kTickMs)), 0)) {
        ctimer_delete(&timer);
        removePath(h.request);
        cgi_trace("could not start the tick timer\n");
        return h.failCode;
    }
    const int64_t check = qv_scaled_ms(kCheckMs);
    while (!g_answered.load() && g_ticks.load() < h.ticks)
        sleepMs(check);
    int code = WEB_DONE;
    if (!g_answered.load()) {
        removePath(h.request);
        if (!g_answered.load() && access(g_answerPath.c_str(), F_OK) != 0) {
            cgi_trace("no answer in %s after %d ticks\n", h.answer, g_ticks.load());
            code = h.timeoutCode;
        }
    }
    ctimer_stop(&timer);
    ctimer_delete(&timer);
    if (code == WEB_DONE && !answerIsSuccess(h.answer))
        code = h.failCode;
    return code;
}

const char* tableName(AuthTable table) {
    return table == AuthTable::WhiteList ? "white_list" : "auth_cache";
}

// The sqlite3 tool's standard output for one statement on a database, found through PATH:
// at most max_output bytes of it.
std::string query(const char* database, const std::string& sql, size_t max_output) {
    RunOptions options;
    options.capture_output = true;
    options.max_output = max_output;
    const RunResult r = qv_run(
        {"sqlite3", "-cmd", ".timeout " + std::to_string(kBusyTimeoutMs), qv_path(database), sql},
        options);
    if (!r.ok())
        cgi_trace("sqlite3 \"%s\" failed: exit %d, signal %d, error %d\n", sql.c_str(), r.exit_code,
                  r.signal, r.error);
    if (max_output > 0 && r.output.size() >= max_output)
        cgi_trace("sqlite3 \"%s\": output cut at %zu bytes\n", sql.c_str(), max_output);
    return r.output;
}

int writePage(const std::string& page) {
    const std::string real = qv_path(kDisplayPage);
    std::error_code ec;
    fs::create_directories(fs::path(real).parent_path(), ec);
    qv_replace_real_file(real, page);
    return WEB_DONE;
}

}  // namespace

bool split_csv_line(const std::string& line, int fields, std::string out[]) {
    int commas = 0;
    for (const char c : line)
        commas += c == ',';
    if (commas != fields - 1)
        return false;
    size_t start = 0;
    for (int i = 0; i < fields - 1; ++i) {
        const size_t comma = line.find(',', start);
        out[i] = line.substr(start, comma - start);
        start = comma + 1;
    }
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (start < line.size() && blank(line[start]))
        ++start;
    size_t end = start;
    while (end < line.size() && !blank(line[end]))
        ++end;
    out[fields - 1] = line.substr(start, end - start);
    return true;
}

int reboot() {
    return handshake({kRebootRequest, kRebootAnswer, nullptr, kRebootTicks, WEB_REBOOT_UNCONFIRMED,
                      WEB_REBOOT_UNCONFIRMED});
}

int update_firmware() {
    return handshake({kUpdateRequest, kUpdateAnswer, kUploadName, kUpdateTicks, WEB_SESSION_EXPIRED,
                      WEB_UPDATE_UNCONFIRMED});
}

int clear_uploads() {
    removePath(kUpload);
    removePath(kSettingUpload);
    return WEB_DONE;
}

int list_page(AuthTable table) {
    const char* title =
        table == AuthTable::WhiteList ? "Local Authorization List" : "Authorization Cache List";
    std::string page = std::string("<html><body><p><H2>") + title + "</H2><p><pre>\n";
    page += cgi_html_escape(
        query(kWhiteListDatabase, std::string("select * from ") + tableName(table), kMaxPageInput));
    page += "</pre></body></html>\n";
    return writePage(page);
}

int profile_page() {
    static const struct {
        const char* heading;
        const char* kind;
    } kKinds[] = {{"Charge Point Max Profile", "ChargePointMaxProfile"},
                  {"Tx Default Profile", "TxDefaultProfile"},
                  {"Tx Profile", "TxProfile"}};
    std::string page;
    size_t left = kMaxPageInput;
    for (const auto& k : kKinds) {
        page += std::string("<H2>") + k.heading + "</H2><p><pre>\n";
        for (const char* table : {"charging_profile_", "charging_schedule_period_"}) {
            const std::string output =
                query(kProfileDatabase, std::string("select * from ") + table + k.kind, left);
            left -= std::min(left, output.size());
            page += cgi_html_escape(output);
        }
    }
    page += "</pre></body></html>\n";
    return writePage(page);
}

int clear_table(AuthTable table) {
    query(kWhiteListDatabase,
          std::string("delete from ") + tableName(table) + " where passID is not ''", 0);
    return WEB_DONE;
}

int send_bos_request(int type) {
    BosRequest request;
    std::memset(&request, 0, sizeof request);
    request.type = static_cast<uint8_t>(type);
    return ipc_send_message(BOS_MSQ_NAME, &request, sizeof request) == 0 ? WEB_DONE
                                                                         : WEB_SEND_FAILED;
}

namespace {

enum class LineRead { Line, End, TooLong };

// The next line without its line feed (the last one may lack it), of at most kMaxCsvLine
// bytes; a longer one is not read further.
LineRead readLine(std::streambuf& in, std::string& line) {
    line.clear();
    for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
        if (c == '\n')
            return LineRead::Line;
        if (line.size() == kMaxCsvLine)
            return LineRead::TooLong;
        line += static_cast<char>(c);
    }
    return line.empty() ? LineRead::End : LineRead::Line;
}

// Inserts the rows in one transaction: every value bound as it stands.
void insertRows(AuthTable table, const std::vector<SqlParams>& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(qv_path(kWhiteListDatabase).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        cgi_trace("could not open %s: %s\n", kWhiteListDatabase, sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    // A database another connection keeps locked is given up after the bound, not waited
    // for as long as the lock lasts.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const char* sql = table == AuthTable::WhiteList
                          ? "insert into white_list values(?, ?, ?, ?)"
                          : "insert into auth_cache values(?, ?, ?, ?, ?)";
    if (sqlite3_command(db, "BEGIN IMMEDIATE", {}, kBusyTimeoutMs)) {
        for (const auto& row : rows) {
            if (!sqlite3_command(db, sql, row, kBusyTimeoutMs))
                cgi_trace("insert of %s failed: %s\n", row[0].text.c_str(), sqlite3_errmsg(db));
        }
        if (!sqlite3_command(db, "COMMIT", {}, kBusyTimeoutMs)) {
            cgi_trace("commit failed: %s\n", sqlite3_errmsg(db));
            sqlite3_command(db, "ROLLBACK", {}, kBusyTimeoutMs);
        }
    } else {
        cgi_trace("could not begin the import: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_close(db);
}

}  // namespace

int import_csv(AuthTable table) {
    const bool list = table == AuthTable::WhiteList;
    // A name of this import's own: another import running meanwhile neither takes nor
    // removes it.
    std::string csv =
        qv_path(list ? "/tmp/uploadwhitelist.csv" : "/tmp/uploadcachelist.csv") + ".XXXXXX";
    const int placeholder = mkostemp(csv.data(), O_CLOEXEC);
    if (placeholder < 0) {
        cgi_trace("could not create a file for the import: %s\n", std::strerror(errno));
        return WEB_DONE;
    }
    close(placeholder);
    std::error_code ec;
    if (!qv_move_real_file(qv_path(kUpload), csv)) {
        cgi_trace("no upload to import into %s\n", tableName(table));
        fs::remove(csv, ec);
        return WEB_DONE;
    }
    // passID, passExpiryDate, parentID, status and, in the cache, cacheDate.
    static const size_t kLimits[] = {63, 63, 31, 31, 63};
    const int fields = list ? 4 : 5;
    std::vector<SqlParams> rows;
    int skipped = 0;
    {
        std::ifstream in(csv, std::ios::binary);
        std::string line;
        std::string values[5];
        int number = 0;
        for (LineRead read; in && (read = readLine(*in.rdbuf(), line)) != LineRead::End;) {
            ++number;
            if (read == LineRead::TooLong) {
                cgi_trace("line %d is longer than %zu bytes: nothing after it is imported\n",
                          number, kMaxCsvLine);
                break;
            }
            if (rows.size() >= static_cast<size_t>(kImportLimit))
                continue;  // read and dropped
            bool fits = split_csv_line(line, fields, values) && !values[0].empty();
            for (int i = 0; fits && i < fields; ++i)
                fits = values[i].size() <= kLimits[i];
            if (fits)
                rows.emplace_back(values, values + fields);
            else
                ++skipped;
        }
    }
    cgi_trace("%s: %zu lines taken, %d skipped\n", csv.c_str(), rows.size(), skipped);
    if (!rows.empty())
        insertRows(table, rows);
    fs::remove(csv, ec);
    return WEB_DONE;
}

}  // namespace maintain
