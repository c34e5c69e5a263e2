// Size-limited text log file with numbered rotation. One line per event, time-stamped in
// UTC; past its limit the file moves to the first free "<file>.<k>" (k below the file
// count) or over the oldest of them, and a new file starts. An EventLog takes no lock:
// its owner serialises the calls that write or rotate.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <ctime>

#define EVENTLOG_MAX_FILES 10

class EventLog : public QObject {
    Q_OBJECT

public:
    // fileName is a board path (resolved through qv_path at each use). No limit, no
    // numbered files.
    explicit EventLog(const QString& fileName, QObject* parent = nullptr);
    // maxSize <= 0: no limit. Without fileCount there are no numbered files: a full log
    // is deleted and starts again.
    EventLog(const QString& fileName, qint64 maxSize, QObject* parent);
    // fileCount is capped at EVENTLOG_MAX_FILES.
    EventLog(const QString& fileName, qint64 maxSize, int fileCount, QObject* parent = nullptr);
    ~EventLog() override;

    // Appends "<time>.<ms> [<tag>] : <<level name>> <message>" and a line feed, rotating
    // first when the line takes the count past the limit. Levels outside 0..7 are clamped.
    // Lines are flushed at once. A file that cannot be opened swallows the lines.
    void writeToLog(int level, QString tag, const QString& message);
    // Appends text as given and a line feed, rotating first as writeToLog does.
    void appendLine(const QByteArray& text);

    // Appends the numbered files, oldest first, then the current file to destination
    // (a board path).
    void joinLogFiles(const char* destination);

    // Fills order[0..] with the numbers of the existing numbered files below count,
    // oldest modification time first (equal times: higher number first). 1 when one was
    // found; else 0 and order is left as it was.
    int getSortLog(int count, int* order);

    // Moves the current file to the first free numbered name, or over the oldest;
    // deletes it when there are no numbered files. The file must be closed.
    void rotate();

    void openLogFile();
    void closeLogFile();

    void setFileName(const QString& name) { fileName = name; }
    QString getFileName() const { return fileName; }
    void setMaxSize(qint64 size) { maxSize = size; }
    int setFileCount(int count);
    bool isMaxSizeExceeded() const { return maxSize > 0 && currentSize > maxSize; }

private:
    QString numberedName(int k) const;

    QFile file;
    QString fileName;
    qint64 currentSize = 0;
    qint64 maxSize = 0;
    int fileCount = 0;
};

// Breaks seconds since 1970 (negative ones count as 0) into UTC calendar fields, with
// the Gregorian leap-year rule, without time-zone data or locks. Returns out.
struct tm* my_localtime_r(const time_t* seconds, struct tm* out);
