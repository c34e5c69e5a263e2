// The maintenance actions of the web interface: the reboot and firmware-update
// hand-shakes with corvexd, the list pages, clearing and loading the authorization
// tables, and the requests on "/bos-msq". Each returns the web result code of its action.
#pragma once

#include <string>

namespace maintain {

constexpr const char* kDisplayPage = "/www/~tmpDisplay.htm";
constexpr const char* kUpload = "/mnt/config/qv/firmware/qv-firmware.tgz";
constexpr const char* kUploadName = "qv-firmware.tgz";
constexpr const char* kSettingUpload = "/tmp/setting.conf";
constexpr const char* kWhiteListDatabase = "/mnt/config/ocpp/database/ocpp16-white-list.sqlite3";
constexpr const char* kProfileDatabase =
    "/mnt/config/ocpp/database/ocpp16-charging-profile.sqlite3";

constexpr const char* kRebootRequest = "/tmp/webreboot";
constexpr const char* kRebootAnswer = "/tmp/webreboot-resp";
constexpr const char* kUpdateRequest = "/tmp/webupdate";
constexpr const char* kUpdateAnswer = "/tmp/webupdate-resp";
constexpr int kRebootTicks = 180;
constexpr int kUpdateTicks = 720;

// The two authorization tables of the white-list database.
enum class AuthTable { WhiteList, AuthCache };

// Reboot: asks corvexd for a reboot through the request file and waits up to 180 ticks
// for its answer. 1000 on "SUCCESS", else 5001.
int reboot();
// Firmware update of the uploaded package: 1000 on "SUCCESS", 5002 on another answer,
// 3901 when none came within 720 ticks.
int update_firmware();

// Removes the uploaded package and setting file. 1000.
int clear_uploads();

// The list page of a table of the white-list database on the display page. 1000.
int list_page(AuthTable table);
// The page of the three kinds of charging profile and their periods. 1000.
int profile_page();
// Deletes every row of the table whose passID is not empty. 1000.
int clear_table(AuthTable table);

// Sends a request of the type on "/bos-msq": 1000, or 9008 when it cannot be sent.
int send_bos_request(int type);

// Loads the uploaded CSV file into the table. 1000.
int import_csv(AuthTable table);

// One CSV line split into `fields` fields: exactly fields - 1 commas, every field
// but the last taken as it stands (empty allowed), the last from its first non-blank
// character up to the next blank. False when the line has another comma count.
bool split_csv_line(const std::string& line, int fields, std::string out[]);

}  // namespace maintain
