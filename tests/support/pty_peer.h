// A pseudo-terminal pair whose master side the test plays (board, reader, modem).
// The program under test opens the slave, normally through a symbolic link at a board
// path inside the sandbox root.
#pragma once

#include <string>
#include <string_view>

class PtyPeer {
public:
    // Opens the pair in raw mode. With a non-empty board_link, a symbolic link at that
    // board path (made real through QV_ROOT) points to the slave.
    explicit PtyPeer(const std::string& board_link = "");
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool isOpen() const { return master_ >= 0; }
    const std::string& slaveName() const { return slave_; }
    int masterFd() const { return master_; }

    // Writes all bytes to the master side.
    bool write(std::string_view bytes);
    // Whatever arrives within timeout_ms, at most max bytes; returns as soon as some
    // bytes came and none followed for quiet_ms.
    std::string read(size_t max, int timeout_ms, int quiet_ms = 20);
    // Exactly n bytes, or fewer when timeout_ms passes first.
    std::string readExactly(size_t n, int timeout_ms);

private:
    int master_ = -1;
    int slaveHold_ = -1;  // keeps the slave side open so the master never sees a hang-up
    std::string slave_;
    std::string link_;
};
