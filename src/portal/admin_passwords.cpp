/*
 * Reads and writes the administrator's passwords file. realm_lines parses it into user and hash
 * pairs for ADMIN_REALM, which the credential check and the user-name lookup walk in file order.
 * admin_set_only_user replaces the whole file with a single line. A missing file (ENOENT) means no
 * administrator, while a file that fails to open for another reason refuses every login.
 */
#include "portal/admin_passwords.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/file_closer.h"
#include "core/file_replace.h"
#include "portal/admin_context.h"
#include "web/webserver.h"

namespace {

// Matches the %255 field widths, so each field fits its 256-byte buffer.
constexpr size_t LINE_MAX_CHARS = 255;
constexpr size_t HASH_CHARS = 32;

// A user name cannot carry a field separator or a line of its own.
bool user_fits_file(const std::string& user) {
    return !user.empty() && user.find_first_of(":\r\n") == std::string::npos;
}

std::string credentials_hash(const std::string& user, const std::string& password) {
    // 32 hex digits and the terminator.
    char hash[33];
    // The variadic argument list is ended by a null pointer.
    web_md5(hash, user.c_str(), ":", ADMIN_REALM, ":", password.c_str(),
            static_cast<const char*>(nullptr));
    return hash;
}

bool same_hash(const std::string& stored, const std::string& computed) {
    if (stored.size() != HASH_CHARS || computed.size() != HASH_CHARS) return false;
    unsigned char difference = 0;
    // Every character is compared, with no early exit on a mismatch; only the stored side is
    // lower-cased, so an upper-case stored hash still matches.
    for (size_t i = 0; i < HASH_CHARS; ++i) {
        difference |= static_cast<unsigned char>(tolower(static_cast<unsigned char>(stored[i])) ^
                                                 computed[i]);
    }
    return difference == 0;
}

struct PasswordLine {
    std::string user;
    std::string hash;
};

// The lines of ADMIN_REALM in file order; lines that are not three fields
// are skipped. None when the file does not open (errno tells why).
std::optional<std::vector<PasswordLine>> realm_lines(const std::string& path) {
    UniqueFile file(fopen(path.c_str(), "re"));
    if (!file) return std::nullopt;
    std::vector<PasswordLine> lines;
    char line[LINE_MAX_CHARS + 1];
    char name[LINE_MAX_CHARS + 1];
    char realm[LINE_MAX_CHARS + 1];
    char hash[LINE_MAX_CHARS + 1];
    while (fgets(line, sizeof line, file.get())) {
        // %255s stops at whitespace, so the line's newline does not end up in the hash; a line
        // with an empty field does not give three matches and is skipped.
        if (sscanf(line, "%255[^:]:%255[^:]:%255s", name, realm, hash) != 3) continue;
        if (std::strcmp(realm, ADMIN_REALM) == 0) lines.push_back({name, hash});
    }
    return lines;
}

}  // namespace

AdminCheck admin_check_credentials(const std::string& path, const std::string& user,
                                   const std::string& password) {
    const std::optional<std::vector<PasswordLine>> lines = realm_lines(path);
    // An empty file is not ENOENT, so it refuses every login rather than allowing a first
    // administrator.
    if (!lines) return errno == ENOENT ? AdminCheck::no_administrator : AdminCheck::refused;
    for (const PasswordLine& line : *lines) {
        if (line.user != user) continue;
        return same_hash(line.hash, credentials_hash(user, password)) ? AdminCheck::accepted
                                                                      : AdminCheck::refused;
    }
    return AdminCheck::refused;
}

std::optional<std::string> admin_user_name(const std::string& path) {
    const std::optional<std::vector<PasswordLine>> lines = realm_lines(path);
    if (!lines || lines->empty()) return std::nullopt;
    return lines->front().user;
}

bool admin_has_administrator(const std::string& path) {
    // Any access error but ENOENT, such as EACCES, counts as an existing administrator, which
    // agrees with the refusal in admin_check_credentials.
    return access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

bool admin_set_only_user(const std::string& path, const std::string& user,
                         const std::string& password) {
    // Rejects an empty name and any name with ':', CR or LF before anything is written.
    if (!user_fits_file(user)) return false;
    const std::string line =
        user + ":" + ADMIN_REALM + ":" + credentials_hash(user, password) + "\n";
    return file_replace_text(path, SECRET_FILE_MODE, line);
}
