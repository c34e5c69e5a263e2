#include "transfermanagerv16.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../service/urlparser_v16.h"
#include "chargepointlog.h"
#include "execthread.h"
#include "qv_process.h"
#include "qv_root.h"
#include "qv_string.h"
#include "qv_time_scale.h"

namespace {

constexpr int kRefused = 1;
constexpr int kNotStarted = -22;
constexpr const char* kLftp = "/usr/bin/lftp";
constexpr const char* kLftpHome = "/root/.lftp";
constexpr const char* kStationCa = "/mnt/config/ocpp/cacert.pem";

// One token for lftp's command parser: inside double quotes only '"' and '\' are special.
std::string quoted(const std::string& token) {
    std::string out = "\"";
    for (const char c : token) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool secure(const url_data_v16& url) {
    return std::strcmp(url.scheme, "https") == 0 || std::strcmp(url.scheme, "ftps") == 0;
}

// The system's trust store plus the station's CA file when it exists, as one PEM file
// for lftp's ssl:ca-file; false when it cannot be written.
bool writeCaBundle(const std::string& bundle) {
    QByteArray pem;
    for (const QSslCertificate& ca : QSslConfiguration::systemCaCertificates())
        pem += ca.toPem();
    QFile own(QString::fromStdString(qv_path(kStationCa)));
    if (own.exists()) {
        if (!own.open(QIODevice::ReadOnly)) {
            PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot read %s", kStationCa);
        } else {
            pem += '\n';
            pem += own.readAll();
        }
    }
    const std::string temporary = bundle + ".new";
    QFile out(QString::fromStdString(temporary));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pem) != pem.size()) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot write %s", temporary.c_str());
        return false;
    }
    out.close();
    return std::rename(temporary.c_str(), bundle.c_str()) == 0;
}

constexpr int kMaxRetries = 1;
constexpr int kReconnectIntervalBase = 5;
// A name not resolved within dns:fatal-timeout fails (lftp's own: a week of tries).
// Without data for net:timeout lftp reconnects; without progress for xfer:timeout it gives
// the transfer up. A minute rides out the gaps of a cellular link and the second leaves
// room for one reconnect; lftp's own 5 min and one day kept a stalled job going for good.
constexpr int64_t kStallMs = 60 * 1000;
constexpr int64_t kNoProgressMs = 2 * kStallMs;
// Scaled or not, no network time-out falls under a second: a busy station answers later.
constexpr int64_t kLeastNetworkWaitMs = 1000;
// One whole attempt, whatever the server does: the package ceiling takes under 20 min over
// a 1 Mbit/s cellular link, so an hour ends only a transfer that would not end.
constexpr int64_t kAttemptMs = 60 * 60 * 1000;

// A time-out as lftp reads it: seconds, with a fraction.
std::string lftpSeconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

int64_t networkWait(int64_t ms) {
    return std::max(kLeastNetworkWaitMs, qv_scaled_ms(ms));
}

// lftp's start-up file in LFTP_HOME serves the whole run, the site's opening included:
// - retries and time-outs, in place of lftp's own (retries for hours);
// - no redirect is followed: the server behind a location is no more trusted than the
//   central system that names it, and lftp would follow a redirect to any URL, local files
//   ("file:") and connect programs ("sftp://-o...") among them;
// - the first command that fails ends the script, so that a failed "cd" never leads to a
//   "put" or "get" elsewhere.
bool writeStartupFile(const std::string& home) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "set net:max-retries %d\nset net:reconnect-interval-base %d\n"
                  "set net:timeout %s\nset xfer:timeout %s\nset dns:fatal-timeout %s\n"
                  "set xfer:max-redirections 0\nset cmd:fail-exit yes\n",
                  kMaxRetries, kReconnectIntervalBase, lftpSeconds(networkWait(kStallMs)).c_str(),
                  lftpSeconds(networkWait(kNoProgressMs)).c_str(),
                  lftpSeconds(networkWait(kStallMs)).c_str());
    // Both workers write the same text: each through a file of its own, then renamed.
    const std::string file = home + "/rc";
    const std::string temporary = file + ".new." + std::to_string(::gettid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot write %s", temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

// The settings every script begins with, run before the site is opened. Over https and
// ftps the server's certificate is verified against the bundle; plain ftp and http keep
// lftp's check off. Over http lftp does not check folders: file servers refuse to list
// them, and it would fail at opening the site.
bool scriptHead(const url_data_v16& url, const char* debugLog, const char* direction,
                std::string* head) {
    if (secure(url)) {
        const std::string bundle =
            qv_path(std::string("/tmp/ocpp16-lftp-ca-") + direction + ".pem");
        if (!writeCaBundle(bundle))
            return false;
        *head = "set ssl:verify-certificate on;set ssl:ca-file " + quoted(bundle) + ";";
    } else {
        *head = "set ssl:verify-certificate off;";
    }
    char settings[256];
    std::snprintf(settings, sizeof settings,
                  "set xfer:clobber on;set net:max-retries %d;set net:reconnect-interval-base %d;"
                  "set sftp:connect-program \"ssh -y\";",
                  kMaxRetries, kReconnectIntervalBase);
    *head += settings;
    if (std::strcmp(url.scheme, "http") == 0 || std::strcmp(url.scheme, "https") == 0)
        *head += "set cmd:verify-path off;";
    *head += "debug -o " + quoted(qv_path(debugLog)) + ";";
    return true;
}

// The local folder as the board names it, doubled slashes kept.
std::string localFolder(const char* basePath, const char* direction) {
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%s/%s/%s", basePath, "/ftp", direction);
    return folder;
}

// lftp would read a name beginning with '-' as an option.
bool optionLike(const char* name) {
    return name[0] == '-';
}

// The base as lftp takes it: lftp knows its schemes in lower case only.
std::string siteOf(const url_data_v16& url) {
    const std::string base = url.base;
    return url.scheme + base.substr(std::strlen(url.scheme));
}

int lftpResult(const RunResult& r) {
    if (!r.started)
        return kNotStarted;
    if (r.signal != 0)
        return 128 + r.signal;
    if (r.stopped || r.timed_out)
        return 128 + SIGKILL;
    return r.exit_code;
}

// After a failed secure transfer: lftp's reason when the certificate did not verify.
void logCertificateFailure(const url_data_v16& url, const char* debugLog) {
    if (!secure(url))
        return;
    std::ifstream log(qv_path(debugLog));
    for (std::string line; std::getline(log, line);) {
        if (line.find("Certificate verification") != std::string::npos) {
            PostChargePointLog(3, LOG_MODULE_SERVICE, "%s://%s:%d refused: %s", url.scheme,
                               url.host, url.port, line.c_str());
            return;
        }
    }
}

// After a failed transfer: the redirect the server answered with, which lftp refused.
void logRefusedRedirect(const url_data_v16& url, const char* debugLog) {
    std::ifstream log(qv_path(debugLog));
    constexpr const char kLocation[] = "<--- Location: ";
    for (std::string line; std::getline(log, line);) {
        if (line.compare(0, sizeof kLocation - 1, kLocation) == 0) {
            if (line.back() == '\r')
                line.pop_back();
            PostChargePointLog(3, LOG_MODULE_SERVICE, "%s://%s:%d redirected to %.512s: refused",
                               url.scheme, url.host, url.port, line.c_str() + sizeof kLocation - 1);
            return;
        }
    }
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot remove %s: %s", path.c_str(),
                           std::strerror(errno));
}

// Bytes of the file system holding path that an unprivileged writer may still take (so the
// blocks kept for root stay out of the count); false when unknown.
bool freeBytes(const std::string& path, uint64_t* bytes) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return false;
    *bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

// Where a download lands and how large it may grow.
struct DownloadRoom {
    std::string folder;  // real path
    uint64_t maxBytes;
};

// Runs lftp on head, the opening of baseUrl, then script.
int runLftp(const std::string& head, const char* baseUrl, const char* script, const char* debugLog,
            const char* pidFile, const std::atomic<bool>* stop, const DownloadRoom* room) {
    const std::string home = qv_path(kLftpHome);
    const std::string pidPath = qv_path(pidFile);
    std::error_code ignored;
    std::filesystem::create_directories(home, ignored);
    if (!writeStartupFile(home))
        return kNotStarted;
    removeFile(home + "/transfer_log");
    removeFile(qv_path(debugLog));
    removeFile(pidPath);

    RunOptions options;
    options.environment = {"LFTP_HOME=" + home};
    options.stop = stop;
    options.poll_ms = 100;
    options.timeout_ms = static_cast<int>(std::min<int64_t>(qv_scaled_ms(kAttemptMs), INT32_MAX));
    if (room) {
        // Others write beside the package while it arrives: their bytes count too.
        options.watch = [room] {
            uint64_t free = 0;
            if (!freeBytes(room->folder, &free) || free >= kTransferFreeSpaceReserve)
                return true;
            PostChargePointLog(3, LOG_MODULE_SERVICE,
                               "Download stopped: %llu bytes free in %s, %llu kept",
                               static_cast<unsigned long long>(free), room->folder.c_str(),
                               static_cast<unsigned long long>(kTransferFreeSpaceReserve));
            return false;
        };
    }
    options.on_start = [&pidPath, room](pid_t pid) {
        // The kernel refuses lftp every byte past the room ("File too large"), however fast
        // they come. Set long before lftp can reach the body; the watch stands behind it.
        if (room) {
            const rlimit size{room->maxBytes, room->maxBytes};
            if (::prlimit(pid, RLIMIT_FSIZE, &size, nullptr) != 0) {
                PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot bound lftp's file size: %s",
                                   std::strerror(errno));
                ::kill(pid, SIGKILL);
            }
        }
        std::printf("pid=%d\n", static_cast<int>(pid));
        std::fflush(stdout);
        if (FILE* f = std::fopen(pidPath.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(pid));
            std::fclose(f);
        } else {
            PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot write %s", pidPath.c_str());
        }
    };
    // lftp reads every argument after the script as an option first, "--" or not; the site
    // goes into the script, where "open --" takes it as a site whatever it begins with.
    const std::string commands = head + "open -- " + quoted(baseUrl) + ";" + script;
    const RunResult r = qv_run({kLftp, "-e", commands}, options);
    const int result = lftpResult(r);
    if (!r.started)
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Cannot run %s: %s", kLftp,
                           std::strerror(r.error));
    else if (r.timed_out)
        PostChargePointLog(3, LOG_MODULE_SERVICE, "lftp stopped after %d ms, one attempt's bound",
                           options.timeout_ms);
    else if (r.signal != 0)
        PostChargePointLog(3, LOG_MODULE_SERVICE, "lftp ended by signal %d%s", r.signal,
                           r.stopped ? " (stopped)" : "");
    else if (r.exit_code != 0)
        PostChargePointLog(3, LOG_MODULE_SERVICE, "lftp failed with status %d, see %s", r.exit_code,
                           debugLog);
    return result;
}

}  // namespace

int downloadFile_v16(const char* basePath, const char* url, const char* debugLog,
                     const char* pidFile, char* fileName, const std::atomic<bool>* stop) {
    url_data_v16 parts;
    if (!is_transfer_location_v16(url) || parse_url(url, &parts) != 0) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Download URL refused");
        return kRefused;
    }
    qv_strlcpy(fileName, parts.file, sizeof parts.file);
    if (parts.dir[0] == '\0' || parts.file[0] == '\0' || optionLike(parts.file)) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Download URL names no file: %s", url);
        return kRefused;
    }
    const std::string folder = localFolder(basePath, "/download");
    if (!std::filesystem::is_directory(qv_path(folder))) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "No folder %s", folder.c_str());
        return kNotStarted;
    }
    std::string head;
    if (!scriptHead(parts, debugLog, "download", &head))
        return kNotStarted;
    const std::string script = "lcd " + quoted(qv_path(folder)) + ";cd " + quoted(parts.dir) +
                               ";get " + quoted(parts.file) + ";exit";
    // The package takes what lies above the reserve, up to the ceiling.
    DownloadRoom room{qv_path(folder), 0};
    uint64_t free = 0;
    if (!freeBytes(room.folder, &free) || free <= kTransferFreeSpaceReserve) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "No room for a download in %s: %llu bytes free",
                           folder.c_str(), static_cast<unsigned long long>(free));
        return kNotStarted;
    }
    room.maxBytes = std::min(kTransferPackageCeiling, free - kTransferFreeSpaceReserve);
    const int result =
        runLftp(head, siteOf(parts).c_str(), script.c_str(), debugLog, pidFile, stop, &room);
    if (result != 0) {
        logCertificateFailure(parts, debugLog);
        logRefusedRedirect(parts, debugLog);
        const std::string package = room.folder + "/" + parts.file;
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(package, ec);
        if (!ec && size >= room.maxBytes)
            PostChargePointLog(3, LOG_MODULE_SERVICE, "Download of %s stopped at %llu bytes",
                               parts.file, static_cast<unsigned long long>(room.maxBytes));
        // A cut transfer must not leave a part of the file to be taken for the whole.
        removeFile(package);
    }
    return result;
}

int uploadFile_v16(const char* basePath, const char* url, const char* debugLog, const char* pidFile,
                   const char* fileName, const std::atomic<bool>* stop) {
    url_data_v16 parts;
    if (!is_transfer_location_v16(url) || parse_url(url, &parts) != 0) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Upload URL refused");
        return kRefused;
    }
    if (parts.path[0] == '\0' || fileName[0] == '\0' || optionLike(fileName)) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "Upload needs a path and a file: %s", url);
        return kRefused;
    }
    const std::string folder = localFolder(basePath, "/upload");
    if (!std::filesystem::is_directory(qv_path(folder))) {
        PostChargePointLog(3, LOG_MODULE_SERVICE, "No folder %s", folder.c_str());
        return kNotStarted;
    }
    std::string head;
    if (!scriptHead(parts, debugLog, "upload", &head))
        return kNotStarted;
    // "mkdir -p" fails where a folder of the path exists already; quiet ("-f"), its failure
    // does not end the script, and the "cd" after it fails when the path is not there.
    const std::string script = "lcd " + quoted(qv_path(folder)) + ";mkdir -f -p " +
                               quoted(parts.path) + ";cd " + quoted(parts.path) + ";put " +
                               quoted(fileName) + ";exit";
    const int result =
        runLftp(head, siteOf(parts).c_str(), script.c_str(), debugLog, pidFile, stop, nullptr);
    if (result != 0) {
        logCertificateFailure(parts, debugLog);
        logRefusedRedirect(parts, debugLog);
    }
    return result;
}

TransferWorkerV16::TransferWorkerV16(Runner runner) : runner_(runner) {
    thread_ = new ExecThread;
    moveToThread(thread_);
    connect(thread_, &QThread::started, this, &TransferWorkerV16::startTransfer);
    thread_->start(QThread::InheritPriority);
}

TransferWorkerV16::~TransferWorkerV16() {
    jobs_.stop();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void TransferWorkerV16::append(const TransferQueueData_v16& job) {
    jobs_.append(job);
}

void TransferWorkerV16::startTransfer() {
    TransferQueueData_v16 job;
    while (jobs_.take(&job)) {
        QString name;
        const int result = runner_(job, jobs_.stopFlag(), &name);
        if (jobs_.stopped())
            return;
        emit transferDone(result, name);
        if (!jobs_.pause(std::chrono::milliseconds(10)))
            return;
    }
}

UploadTransferV16::UploadTransferV16()
    : TransferWorkerV16(
          [](const TransferQueueData_v16& job, const std::atomic<bool>* stop, QString* name) {
              *name = job.fileName;
              return uploadFile_v16(
                  job.basePath.toLatin1().constData(), job.location.toLatin1().constData(),
                  job.debugLog.toLatin1().constData(), job.pidFile.toLatin1().constData(),
                  job.fileName.toLatin1().constData(), stop);
          }) {}

DownloadTransferV16::DownloadTransferV16()
    : TransferWorkerV16([](const TransferQueueData_v16& job, const std::atomic<bool>* stop,
                           QString* name) {
          char file[64] = {};
          const int result = downloadFile_v16(
              job.basePath.toLatin1().constData(), job.location.toLatin1().constData(),
              job.debugLog.toLatin1().constData(), job.pidFile.toLatin1().constData(), file, stop);
          *name = QString::fromLatin1(file);
          return result;
      }) {}

TransferManagerV16::TransferManagerV16(QObject* parent)
    : QObject(parent),
      upload_(std::make_unique<UploadTransferV16>()),
      download_(std::make_unique<DownloadTransferV16>()) {
    connect(upload_.get(), &TransferWorkerV16::transferDone, this,
            &TransferManagerV16::uploadTransferDone);
    connect(download_.get(), &TransferWorkerV16::transferDone, this,
            &TransferManagerV16::downloadTransferDone);
}

TransferManagerV16::~TransferManagerV16() = default;

void TransferManagerV16::enqueue(TransferManagerItem item, const TransferQueueData_v16& job) {
    if (item == UPLOAD)
        upload_->append(job);
    else if (item == DOWNLOAD)
        download_->append(job);
}
