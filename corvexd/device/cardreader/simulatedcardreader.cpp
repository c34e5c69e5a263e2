/*
 * A timer drives readIdtag(), which compares the tag file with what the previous poll saw, takes
 * it over once it looks complete and passes its first line to reportIdtag(). The remembered size
 * and time are the only state between polls. Enabling starts the timer, and polls do nothing while
 * the reader is disabled.
 */
#include "simulatedcardreader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "qv_root.h"

namespace {

const char kTagFile[] = "/dev/shm/simutagid";

bool endsWithLineFeed(const std::string& path, off_t size) {
    if (size <= 0)
        return false;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char last = 0;
    const bool ok = std::fseek(f, static_cast<long>(size - 1), SEEK_SET) == 0 &&
                    std::fread(&last, 1, 1, f) == 1;
    std::fclose(f);
    return ok && last == '\n';
}

}  // namespace

SimulatedCardReader::SimulatedCardReader(QObject* parent) : CardReader(parent) {
    initialize();
}

// Called by the constructor; a second call would add another connected timer.
void SimulatedCardReader::initialize() {
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(500);
    connect(pollTimer_, &QTimer::timeout, this, &SimulatedCardReader::readIdtag);
    setName("Simulated Reader");
    setType(READER_TYPE_BUILTIN);
    setOpened(true);
    setState(UNKNOWN);
    setEnabled(false);
}

void SimulatedCardReader::applyEnabled(bool enabled) {
    // Disabling leaves the timer running, and a file dropped meanwhile waits until the reader is
    // enabled.
    if (!enabled)
        return;
    changeState(READY);
    startPolling();
}

void SimulatedCardReader::startPolling() {
    if (!pollTimer_->isActive())
        pollTimer_->start();
}

void SimulatedCardReader::stopPolling() {
    if (pollTimer_->isActive())
        pollTimer_->stop();
}

void SimulatedCardReader::readIdtag() {
    if (!isEnabled())
        return;
    const std::string path = qv_path(kTagFile);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // No real size equals -1, so a new file never counts as settled at first sight: "1234"
        // without a line feed is taken at the second poll at the earliest.
        lastSize_ = -1;
        return;
    }
    const long long change =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    const bool settled = st.st_size == lastSize_ && change == lastChange_;
    lastSize_ = st.st_size;
    lastChange_ = change;
    if (!settled && !endsWithLineFeed(path, st.st_size))
        return;

    // Claim the file: a tester's next write makes a new file that the claim leaves alone.
    const std::string claimed = path + ".claimed";
    if (::rename(path.c_str(), claimed.c_str()) != 0)
        return;
    lastSize_ = -1;
    char text[64] = {};
    FILE* f = std::fopen(claimed.c_str(), "r");
    if (!f) {
        ::rename(claimed.c_str(), path.c_str());  // tried again at the next poll
        return;
    }
    // Reads at most 59 characters of the first line; the rest is lost with the file.
    if (!std::fgets(text, 60, f))
        text[0] = 0;
    std::fclose(f);
    ::unlink(claimed.c_str());
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = 0;
    if (text[0] != 0)
        reportIdtag(QString::fromLatin1(text));
}
