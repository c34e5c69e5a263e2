// The application server beside a whole station (SessionEndToEnd), played over the real
// queues of the test's IPC namespace: ipc_peer makes "/app-server-msq" as the queue's reader
// does; the test sends command records as BosRequest type 8 on "/bos-msq" and reads the
// answers one message at a time. Records are built and read by offset from their raw bytes.
#pragma once

#include <mqueue.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_records.h"
#include "ipc.h"
#include "qv_process.h"
#include "session_e2e.h"
#include "sized_queue.h"
#include "wait_until.h"

class AppServerEndToEnd : public SessionEndToEnd {
protected:
    static constexpr int kAnswerWaitMs = 10000;

    void SetUp() override {
        SessionEndToEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root.linkProgram("/usr/bin/ipc_peer", testProgram("ipc_peer"));
    }
    void TearDown() override {
        SessionEndToEnd::TearDown();
        if (queueMade)
            peer({"mq-unlink", app_server::kQueue});
    }

    // ipc_peer's exit status (-1 when it did not end by itself).
    int peer(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/ipc_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.capture_output = true;
        options.timeout_ms = kToolWaitMs;
        const RunResult r = qv_run(argv, options);
        return r.started && !r.timed_out && r.signal == 0 ? r.exit_code : -1;
    }

    // The application server's queue, made before any station runs: a station's own queues
    // take what the queue memory leaves.
    void makeQueue(int depth) {
        ASSERT_EQ(peer({"mq-create", app_server::kQueue, std::to_string(depth),
                        std::to_string(app_server::kMessageSize)}),
                  0);
        queueMade = true;
    }

    // Sends the command as the application server does; waits for "/bos-msq" to exist.
    void send(const app_server::Command& command) {
        sendRequest(app_server::kBosAppServerType, command.bytes());
    }
    // A request record of "/bos-msq" of that type, its payload zero-filled after `payload`.
    void sendRequest(uint8_t type, const std::string& payload) {
        std::string request(app_server::kBosHeaderSize + app_server::kCommandSize, '\0');
        request[0] = static_cast<char>(type);
        request.replace(app_server::kBosHeaderSize, payload.size(), payload);
        ASSERT_TRUE(waitUntil(
            [&] {
                return ipc_send_message(app_server::kBosQueue, request.data(),
                                        static_cast<int>(request.size())) == 0;
            },
            kWaitMs, 100))
            << "no /bos-msq";
    }

    // The oldest message within timeoutMs; none when none came.
    std::optional<std::string> readMessage(int timeoutMs) {
        const mqd_t queue = mq_open(app_server::kQueue, O_RDONLY | O_CLOEXEC);
        if (queue == static_cast<mqd_t>(-1)) {
            ADD_FAILURE() << "no " << app_server::kQueue << ": " << std::strerror(errno);
            return std::nullopt;
        }
        mq_attr attr{};
        mq_getattr(queue, &attr);
        std::string message(static_cast<size_t>(attr.mq_msgsize), '\0');
        const ssize_t n = receiveWithin(queue, message.data(), message.size(), timeoutMs);
        const int error = errno;
        mq_close(queue);
        if (n < 0) {
            EXPECT_EQ(error, ETIMEDOUT) << "mq_timedreceive: " << std::strerror(error);
            return std::nullopt;
        }
        message.resize(static_cast<size_t>(n));
        return message;
    }

    // The next message that is not a status notification; those are kept in `notifications`.
    std::string nextAnswer(int timeoutMs = kAnswerWaitMs) {
        for (;;) {
            const std::optional<std::string> m = readMessage(timeoutMs);
            if (!m)
                return "";
            if (app_server::i32At(*m, 0) == app_server::kStatusNotification)
                notifications.push_back(*m);
            else
                return *m;
        }
    }
    // Keeps the status notifications that came; fails on any other message.
    void drainNotifications() {
        for (std::string m = nextAnswer(200); !m.empty(); m = nextAnswer(200))
            ADD_FAILURE() << "unexpected message of type " << app_server::i32At(m, 0);
    }

    // A command that gets no answer, followed by one that does: the first message after
    // both must be the second's answer, since the station takes its commands in order.
    void expectNoAnswer(const app_server::Command& command) {
        send(command);
        const std::string probe = "barrier-" + std::to_string(++barriers);
        send(app_server::setting(app_server::kGetSetting, probe));
        EXPECT_TRUE(app_server::sameRecord(
            nextAnswer(), app_server::Reply(app_server::kGetSetting).text(8, 50, probe).bytes()));
    }

    std::string configurationValue(const std::string& key) {
        return stationQuery("ocpp16-property.sqlite3",
                            "SELECT value FROM configuration WHERE key = '" + key + "';");
    }

    std::vector<std::string> notifications;
    bool queueMade = false;
    int barriers = 0;
};
