/*
 * Opens a pseudo-terminal pair, links a board path to its slave and moves bytes through the
 * master. A failure while the pair is set up leaves the master at -1, which isOpen reports. Both
 * reading methods work against a deadline fixed at entry, so arriving bytes don't extend the total
 * time.
 */
#include "pty_peer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "qv_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as no limit.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyPeer::PtyPeer(const std::string& board_link) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    slave_ = name;
    slaveHold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    // Without raw mode the terminal itself would echo input and translate line ends, and the bytes
    // would not arrive as written.
    if (::tcgetattr(master_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
    }
    if (!board_link.empty()) {
        link_ = qv_path(board_link);
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(fs::path(link_).parent_path(), ec);
        // A link left by an earlier run has to go first, since create_symlink fails on an existing
        // path.
        fs::remove(link_, ec);
        fs::create_symlink(slave_, link_, ec);
    }
}

PtyPeer::~PtyPeer() {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (slaveHold_ >= 0) ::close(slaveHold_);
    if (master_ >= 0) ::close(master_);
}

bool PtyPeer::write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may accept only part of the bytes, so the loop goes on from done. After
        // false, some bytes may already be out.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string PtyPeer::read(size_t max, int timeout_ms, int quiet_ms) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < max) {
        // The first byte may take the whole time-out, later ones only the quiet gap. With 1000 and
        // 20 ms, a byte at 990 ms leaves a wait of at most 10.
        const int wait = out.empty() ? msLeft(deadline) : std::min(quiet_ms, msLeft(deadline));
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, wait) <= 0) break;
        char buffer[512];
        // Capped at what is still wanted, so that surplus bytes stay in the terminal for the next
        // call.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, max - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Unlike read, a pause between bytes doesn't end this one; only the count, the deadline or a
// failed read does.
std::string PtyPeer::readExactly(size_t n, int timeout_ms) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, msLeft(deadline)) <= 0) break;
        char buffer[512];
        const ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}
