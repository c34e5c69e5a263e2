// Web sessions and users, shared with the web server's login program: the sessions file
// "/var/www/cgi-bin/session.log" (a section per client address: ip, id, privilege,
// timestamp), the settings "/mnt/config/qv/config/sysctl.conf" (section web) and the
// users "/mnt/config/qv/etc/group.conf" (a section per user: id, password, privilege).
//
// Every read-modify-write of the sessions or users file runs under an flock on a lock
// file beside it ("<file>.lock"), and files are replaced atomically (temporary file and
// rename), so parallel runs always find a whole file. A file that cannot be read reads
// as empty. Passwords are stored as salted crypt(3) hashes ("$6$"); a clear value left
// by the login program still checks and is hashed when the user is next set.
// Addresses are session names as cgi_client_address gives them; "" has no session.
#pragma once

#include <ctime>
#include <string>

// Board paths of the three files.
extern const char* const WEB_SESSION_FILE;
extern const char* const WEB_SETTINGS_FILE;
extern const char* const WEB_USERS_FILE;

// True when the address's section has a non-empty ip.
bool websession_has(const std::string& addr);

// True when keep_alive_timeout is set and now minus the session's timestamp is greater
// than it; false without timeout (empty, missing or not a number) or without timestamp.
bool websession_expired(const std::string& addr, time_t now);

// Removes the address's session; the others keep their keys and their order.
// 0 done (also when there was none), -1 when the file cannot be written.
int websession_delete(const std::string& addr);

// Sets the session's timestamp to now. 0 done, -1 without session or when the file
// cannot be written.
int websession_refresh(const std::string& addr, time_t now);

// The request cycle's check as one locked step: WEB_NO_SESSION without session;
// WEB_SESSION_EXPIRED after deleting an expired one; else the timestamp is set to now
// and 0 is returned.
int websession_check(const std::string& addr, time_t now);

// Login side: WEB_SESSION_LIMIT when max_keep_alive_user is set and the file holds at
// least that many sessions (also for an address that has one); else sets id, the user's
// privilege and timestamp of the address's session, adding it at the end when new, and
// returns WEB_DONE. -1 when the file cannot be written.
int websession_add(const std::string& addr, const std::string& user, time_t now);

// Number of sessions (sections of the sessions file).
int websession_count();

// Writes the built-in users when the users file is missing. 0 done or nothing to do,
// -1 when it cannot be written.
int webuser_create_defaults();

// Sets id and the password's hash in the user's section. 0 done, -1 when the password
// cannot be hashed or the file cannot be written.
int webuser_set(const std::string& user, const std::string& password);

// The value of id, password (as stored) or privilege in the user's section; false, with
// out unchanged, when the file, user or key is missing.
bool webuser_get_id(const std::string& user, std::string& out);
bool webuser_get_password(const std::string& user, std::string& out);
bool webuser_get_privilege(const std::string& user, std::string& out);

// True when password matches the user's stored hash, or the stored clear value.
bool webuser_check_password(const std::string& user, const std::string& password);

// The password by a scan of the users file's text: the line after the line
// "id<blanks to 30 columns> = <user>" when it is "password<blanks> = <value>" (values
// may be quoted as iniparser reads them). false, with out unchanged, when not found.
bool webuser_find_password(const std::string& user, std::string& out);
