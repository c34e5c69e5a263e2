/*
 * Flushes each log line to its file and keeps a running byte count that decides when the file is
 * rotated. Lines go through appendLine: it counts, and when the limit is passed it closes, rotates
 * and reopens before writing, while writeToLog only builds the stamped line for it. Rotation and
 * joining both rely on getSortLog, which orders the numbered files by modification time. File
 * names are kept as board paths and resolved at each use.
 */
#include "eventlog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qv_root.h"

namespace {

const char* const kLevelNames[] = {"emerg", "alert",  "crit", "error",
                                   "warn",  "notice", "info", "debug"};
// C-locale names: the process locale must not change the log's lines.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string realPath(const QString& boardPath) {
    return qv_path(boardPath.toUtf8().toStdString());
}

bool isLeap(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void appendFile(const std::string& from, std::ofstream& to) {
    std::ifstream in(from, std::ios::binary);
    if (in)
        to << in.rdbuf();
}

}  // namespace

EventLog::EventLog(const QString& fileName, QObject* parent) : EventLog(fileName, 0, 0, parent) {}

EventLog::EventLog(const QString& fileName, qint64 maxSize, QObject* parent)
    : EventLog(fileName, maxSize, 0, parent) {}

EventLog::EventLog(const QString& fileName, qint64 maxSize, int fileCount, QObject* parent)
    : QObject(parent), fileName(fileName), maxSize(maxSize) {
    setFileCount(fileCount);
    openLogFile();
}

EventLog::~EventLog() {
    closeLogFile();
}

// The upper bound also keeps the fixed order array in rotate large enough; a negative count
// becomes 0.
int EventLog::setFileCount(int count) {
    fileCount = std::clamp(count, 0, EVENTLOG_MAX_FILES);
    return fileCount;
}

QString EventLog::numberedName(int k) const {
    return fileName + "." + QString::number(k);
}

void EventLog::openLogFile() {
    if (file.isOpen() || fileName.isEmpty())
        return;
    const std::string real = realPath(fileName);
    file.setFileName(QString::fromStdString(real));
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    // An existing file is appended to, so its present size must count towards the limit.
    currentSize = QFileInfo(file.fileName()).size();
}

void EventLog::closeLogFile() {
    if (!file.isOpen())
        return;
    file.flush();
    file.close();
}

void EventLog::writeToLog(int level, QString tag, const QString& message) {
    struct timeval now;
    if (::gettimeofday(&now, nullptr) != 0)
        return;
    // There are eight names, so the clamp keeps the index in range: level 9 prints as debug, -1 as
    // emerg.
    const char* levelName = kLevelNames[std::clamp(level, 0, 7)];

    struct tm fields;
    my_localtime_r(&now.tv_sec, &fields);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s, %02d %s %04d %02d:%02d:%02d.%03d",
                  kDayNames[fields.tm_wday], fields.tm_mday, kMonthNames[fields.tm_mon],
                  fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    const QString line = QString::fromLatin1(stamp) + " [" + tag + "] : <" +
                         QLatin1String(levelName) + "> " + message;
    appendLine(line.toUtf8());
}

void EventLog::appendLine(const QByteArray& text) {
    currentSize += text.size();
    // With a limit of 100 and 90 counted, a 20-byte text makes 110 and rotates first; a total of
    // exactly 100 would not.
    if (isMaxSizeExceeded()) {
        // An open handle would follow the renamed file, so it is closed before rotate and a new
        // one opened after.
        closeLogFile();
        rotate();
        openLogFile();
    }
    if (!file.isOpen())
        return;
    QByteArray bytes = text;
    bytes.append('\n');
    file.write(bytes);
    file.flush();
}

void EventLog::rotate() {
    const std::string current = realPath(fileName);
    if (fileCount == 0) {
        ::unlink(current.c_str());
        return;
    }
    int chosen = -1;
    // The first gap wins: with .0 and .2 present, .1 is taken.
    for (int k = 0; k < fileCount && chosen < 0; ++k) {
        if (!QFileInfo::exists(QString::fromStdString(realPath(numberedName(k)))))
            chosen = k;
    }
    // Without a gap, the file whose last write is oldest gets replaced. Number 0 is the fallback
    // if none can be examined any more.
    if (chosen < 0) {
        int order[EVENTLOG_MAX_FILES];
        chosen = getSortLog(fileCount, order) ? order[0] : 0;
    }
    const std::string target = realPath(numberedName(chosen));
    ::unlink(target.c_str());
    ::rename(current.c_str(), target.c_str());
}

// The array needs room for count entries, though only as many as are found get written. Files that
// stat cannot reach are left out.
int EventLog::getSortLog(int count, int* order) {
    struct Found {
        int number;
        struct timespec mtime;
    };
    std::vector<Found> found;
    for (int k = 0; k < count; ++k) {
        struct stat st;
        if (::stat(realPath(numberedName(k)).c_str(), &st) == 0)
            found.push_back({k, st.st_mtim});
    }
    if (found.empty())
        return 0;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec < b.mtime.tv_nsec;
        // Numbers are unique, so this settles equal times and makes the order total: .0 and .1
        // with the same time give 1, 0.
        return a.number > b.number;
    });
    for (size_t i = 0; i < found.size(); ++i)
        order[i] = found[i].number;
    return 1;
}

void EventLog::joinLogFiles(const char* destination) {
    if (!destination)
        return;
    std::ofstream out(qv_path(destination), std::ios::binary | std::ios::app);
    if (!out)
        return;
    // Prefilled with -1, because getSortLog leaves the tail alone when some numbers have no file.
    std::vector<int> order(static_cast<size_t>(fileCount), -1);
    if (fileCount > 0 && getSortLog(fileCount, order.data())) {
        for (int k : order) {
            if (k >= 0)
                appendFile(realPath(numberedName(k)), out);
        }
    }
    appendFile(realPath(fileName), out);
}

// Counts days from 1 March of year 0, so that the leap day falls at the end of a counting year.
// Example: 951782400 is day 11016, which gives era 4, yoe 399, doy 365 and mp 11, that is 29
// February 2000.
struct tm* my_localtime_r(const time_t* seconds, struct tm* out) {
    std::memset(out, 0, sizeof *out);
    const long long total = *seconds > 0 ? static_cast<long long>(*seconds) : 0;
    const long long days = total / 86400;
    const long long rest = total % 86400;
    out->tm_sec = static_cast<int>(rest % 60);
    out->tm_min = static_cast<int>(rest / 60 % 60);
    out->tm_hour = static_cast<int>(rest / 3600);
    out->tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday

    // Civil date from days since 1970 (proleptic Gregorian calendar).
    const long long z = days + 719468;
    // One 400-year cycle has 146097 days; doe is the day within it, 0 to 146096.
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    // Takes out the leap days before dividing: for doe 146096, a plain division by 365 would give
    // 400 instead of 399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and the five months from March, like the five from August,
    // span 153 days. January and February (mp 10 and 11) belong to the next civil year.
    const long long mp = (5 * doy + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out->tm_mon = month - 1;
    out->tm_year = static_cast<int>(year - 1900);

    static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The table is for common years, so a leap year adds a day from March on.
    out->tm_yday =
        kDaysBefore[out->tm_mon] + out->tm_mday - 1 + (out->tm_mon >= 2 && isLeap(year) ? 1 : 0);
    out->tm_isdst = 0;
    return out;
}
