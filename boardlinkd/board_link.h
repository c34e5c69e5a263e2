// The serial link to the control board: a send thread that frames the send record
// every period, and a receive thread that reassembles the board's frames and copies
// each good one over the receive record. Both follow the bridge flags. The segments
// are owned by the caller and must outlive the link; nothing is locked: the threads
// reach the segments only through the atomic byte helpers.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board_frame.h"
#include "stop_signal.h"

struct BoardLinkOptions {
    std::string port;              // real path of the serial device
    int period_ms = 200;           // send period
    int select_timeout_ms = 1000;  // wait before each read and write
    int stopped_pause_ms = 500;    // receive pause while trans_stop is set
    int framing_pause_ms = 200;    // pause after a framing failure
    FILE* log = stdout;
};

class BoardLink {
public:
    // rcv: 207-byte receive record, snd: 79-byte send record, bridge: 8-byte bridge.
    BoardLink(void* rcv, const void* snd, void* bridge, BoardLinkOptions options);
    ~BoardLink();
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    // Starts the receive thread, then the send thread. False when a thread cannot be
    // created (the message is printed; a thread already started keeps running).
    bool start();
    // Asks both threads to end and joins them. Safe to call more than once.
    void stop();
    // Sleeps until stop() is asked through the given signal or a thread failed fatally
    // (the port cannot be opened or set up); returns that failure's exit status or 0.
    int waitFatal(const StopSignal& outer);
    // Exit status of a fatal failure (1: port cannot be opened or set up, 255: its
    // attributes cannot be read), 0 while none happened.
    int fatal() const { return fatal_.load(); }

    uint32_t goodFrames() const { return rcvPkt_.load(); }
    uint32_t crcErrors() const { return crcErrCnt_.load(); }
    uint32_t framingFailures() const { return framingFailures_.load(); }
    uint16_t nextSequence() const { return sequence_.load(); }

private:
    static void* sendEntry(void* self);
    static void* receiveEntry(void* self);
    void sendLoop();
    void receiveLoop();
    // Takes every whole frame the reassembly buffer holds and acts on each.
    void takeFrames();
    // Waits until fd is ready (or the time-out passes); false on a stop or an error.
    bool waitReady(int fd, bool forWrite);
    int openPort(int access, bool setup);
    void fail(int status);
    bool startThread(pthread_t* thread, void* (*entry)(void*));

    void* rcv_;
    const void* snd_;
    void* bridge_;
    BoardLinkOptions options_;
    StopSignal stop_;
    std::atomic<int> fatal_{0};
    pthread_t sendThread_{};
    pthread_t receiveThread_{};
    bool sendStarted_ = false;
    bool receiveStarted_ = false;

    std::atomic<uint16_t> sequence_{0};
    std::atomic<uint32_t> rcvPkt_{0};
    std::atomic<uint32_t> crcErrCnt_{0};
    std::atomic<bool> crcUnreported_{false};
    std::atomic<uint32_t> framingFailures_{0};
    int emptyReads_ = 0;  // receive thread only
    FrameReceiver receiver_;
};
