// The administrator's passwords file: lines "user:realm:hash", the hash
// the lower-case MD5 hex of "user:realm:password".
#pragma once

#include <optional>
#include <string>

enum class AdminCheck { accepted, refused, no_administrator };

// Checks the credentials against the file's first line for this user and
// ADMIN_REALM; no_administrator when there is no file at all. Lines that are
// not three fields are skipped; a stored hash matches in either letter case.
AdminCheck admin_check_credentials(const std::string& path, const std::string& user,
                                   const std::string& password);

// The administrator's user name: the first user of ADMIN_REALM in the file;
// none when the file cannot be read or holds no such line.
std::optional<std::string> admin_user_name(const std::string& path);

// Whether the router has an administrator (a passwords file exists).
bool admin_has_administrator(const std::string& path);

// Replaces the file with the single entry of this user; false when it could
// not be written (the old file is then kept) or the user name could not
// stand in the file.
bool admin_set_only_user(const std::string& path, const std::string& user,
                         const std::string& password);
