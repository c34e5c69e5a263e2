// The web interface's and the application server's side of netwarden's command queue:
// the command records they send, the reply queues they own and the answers read from them.
#pragma once

#include <fcntl.h>
#include <mqueue.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_server_message.h"
#include "inifile.h"
#include "ip_setting_id.h"
#include "ipc.h"
#include "netwarden_command.h"
#include "shm_netwarden_data.h"
#include "wait_until.h"
#include "web_ui_response.h"

inline constexpr const char kNetwardenConf[] = "/mnt/config/qv/etc/Netwarden.conf";

// A reply queue as its reader makes it; read without blocking, waits are bounded polls.
// Shallow: queue memory is counted per user across the machine.
class ReplyQueue {
public:
    ReplyQueue(const char* name, long msgsize, long depth) : name_(name), msgsize_(msgsize) {
        mq_attr attr{};
        attr.mq_maxmsg = depth;
        attr.mq_msgsize = msgsize;
        queue_ = mq_open(name, O_RDONLY | O_CREAT | O_NONBLOCK, 0666, &attr);
    }
    ~ReplyQueue() {
        if (queue_ != (mqd_t)-1)
            mq_close(queue_);
        mq_unlink(name_);
    }
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    bool open() const { return queue_ != (mqd_t)-1; }
    // The next message, whole; none when nothing came within timeout_ms.
    std::optional<std::string> next(int timeout_ms = 30000) {
        std::string buffer(static_cast<size_t>(msgsize_), '\0');
        ssize_t n = -1;
        waitUntil(
            [&] { return (n = mq_receive(queue_, buffer.data(), buffer.size(), nullptr)) >= 0; },
            timeout_ms, 5);
        if (n < 0)
            return std::nullopt;
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }
    // Every message waiting now.
    std::vector<std::string> drain() {
        std::vector<std::string> messages;
        while (std::optional<std::string> m = next(0))
            messages.push_back(*m);
        return messages;
    }

private:
    const char* name_;
    long msgsize_;
    mqd_t queue_ = (mqd_t)-1;
};


inline std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}
template <size_t N>
inline std::string text(const char (&field)[N]) {
    return text(field, N);
}

// The messages waiting in netwarden's queue; -1 when it cannot be read.
inline long queuedCommands() {
    const mqd_t queue = mq_open(NETWARDEN_MSQ_NAME, O_WRONLY | O_NONBLOCK);
    if (queue == (mqd_t)-1)
        return -1;
    mq_attr attr{};
    const int rc = mq_getattr(queue, &attr);
    mq_close(queue);
    return rc == 0 ? attr.mq_curmsgs : -1;
}

inline netwarden_command plain(int type) {
    netwarden_command command;
    std::memset(&command, 0, sizeof(command));
    command.command = type;
    return command;
}

inline netwarden_command ipSetting(int id, const std::string& value) {
    netwarden_command command = plain(SET_IP_SETTING);
    command.ip_setting.id = id;
    std::memcpy(command.ip_setting.value, value.data(),
                std::min(value.size(), sizeof(command.ip_setting.value)));
    return command;
}

inline netwarden_command appServerRequest(int subcommand) {
    netwarden_command command = plain(APP_SERVER_REQUEST);
    command.app_server.subcommand = subcommand;
    return command;
}

struct ProfileUpdate {
    std::string ssid;
    int hasPassword;
    std::string password;
    int hasSecurity;
    int security;
};

inline netwarden_command profileUpdate(const ProfileUpdate& update) {
    netwarden_command command = appServerRequest(WIFI_PROFILE_UPDATE);
    std::strncpy(command.app_server.ssid, update.ssid.c_str(), sizeof(command.app_server.ssid));
    command.app_server.has_password = update.hasPassword;
    std::strncpy(command.app_server.password, update.password.c_str(),
                 sizeof(command.app_server.password));
    command.app_server.has_security = update.hasSecurity;
    command.app_server.security = update.security;
    return command;
}

// A key of the settings file; "<missing>" when it is not there.
inline std::string confValue(const char* section, const char* key) {
    iniparser ini{};
    if (inifile_new(kNetwardenConf, &ini) != 0)
        return "<no file>";
    char* value = inifile_get_string(&ini, section, key, "<missing>");
    std::string result = value ? value : "";
    std::free(value);
    inifile_free(&ini);
    return result;
}

// A code 1 answer as "code/status", else what is wrong with it.
inline std::string commandStatus(const std::optional<std::string>& message) {
    if (!message)
        return "no answer";
    if (message->size() != sizeof(WebUIResponse))
        return "length " + std::to_string(message->size());
    const size_t stray = message->find_first_not_of('\0', 2);
    if (stray != std::string::npos)
        return "byte " + std::to_string(stray) + " set";
    return std::to_string(static_cast<uint8_t>((*message)[0])) + "/" +
           std::to_string(static_cast<uint8_t>((*message)[1]));
}

// A code 5 answer's list, checked to be terminated and followed by zeros only.
inline std::string scanList(const std::string& message) {
    EXPECT_EQ(message.size(), sizeof(WebUIResponse));
    EXPECT_EQ(static_cast<uint8_t>(message[0]), WEB_UI_WIFI_SCAN_LIST);
    const size_t end = message.find('\0', 1);
    EXPECT_NE(end, std::string::npos) << "unterminated list";
    if (end == std::string::npos)
        return message.substr(1);
    EXPECT_EQ(message.find_first_not_of('\0', end), std::string::npos) << "bytes after the list";
    return message.substr(1, end - 1);
}

// A type 2 answer's names, each checked to be terminated within its slot, and the rest of
// the record zero.
inline std::vector<std::string> surveyNames(const std::string& message) {
    std::vector<std::string> names;
    EXPECT_EQ(message.size(), sizeof(AppServerMessage));
    if (message.size() != sizeof(AppServerMessage))
        return names;
    AppServerMessage record;
    std::memcpy(&record, message.data(), sizeof(record));
    EXPECT_EQ(record.type, WIFI_SITE_SURVEY);
    EXPECT_EQ(record.siteSurvey.zero, 0);
    EXPECT_GE(record.siteSurvey.count, 0);
    EXPECT_LE(record.siteSurvey.count, APP_SERVER_SSID_COUNT);
    for (int i = 0; i < record.siteSurvey.count && i < APP_SERVER_SSID_COUNT; ++i) {
        const char* slot = record.siteSurvey.ssid[i];
        EXPECT_LT(strnlen(slot, APP_SERVER_SSID_SIZE), static_cast<size_t>(APP_SERVER_SSID_SIZE))
            << "slot " << i;
        names.push_back(text(record.siteSurvey.ssid[i]));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t rest = 16 + i * APP_SERVER_SSID_SIZE + names[i].size();
        EXPECT_EQ(message.substr(rest, APP_SERVER_SSID_SIZE - names[i].size()),
                  std::string(APP_SERVER_SSID_SIZE - names[i].size(), '\0'))
            << "slot " << i;
    }
    EXPECT_EQ(message.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(message.find_first_not_of('\0', 16 + names.size() * APP_SERVER_SSID_SIZE),
              std::string::npos)
        << "bytes after the names";
    return names;
}

// Sends a group id no other step uses (counted in *marks) and waits until the segment,
// read by status, shows it: every record sent before it has been handled.
inline void settleCommands(const std::function<shm_netwarden_data()>& status, int* marks) {
    const std::string mark = "mark" + std::to_string(++*marks);
    const netwarden_command command = ipSetting(IP_LLM_GROUPID, mark);
    ASSERT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof(command)), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return text(status().nw_llmmode_settings.groupidentity) == mark; }, 30000))
        << mark;
}

// Asks for the scan list; the names answered on cgi, "<none>" when no answer came.
inline std::string scanAnswer(ReplyQueue& cgi) {
    const netwarden_command command = plain(GET_WIFI_SCAN_LIST);
    EXPECT_EQ(ipc_send_message(NETWARDEN_MSQ_NAME, &command, sizeof(command)), 0);
    const std::optional<std::string> reply = cgi.next();
    if (!reply) {
        ADD_FAILURE() << "no scan list";
        return "<none>";
    }
    return scanList(*reply);
}
