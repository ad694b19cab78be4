/*
 * Drives the administrator's login. Page access chooses between the login page, its images, a
 * login attempt and the admin page. A login attempt passes the per-client backoff, then the
 * passwords file, and on success renews the token and sends it as a cookie. While no passwords
 * file exists, a login becomes the first administrator only with the setup code. One mutex
 * serializes the recheck, the use of the code and the first-login probe.
 */
#include "portal/admin_login.h"

#include <cstdio>
#include <mutex>

#include "core/admin_token.h"
#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/env.h"
#include "core/log.h"
#include "core/uptime_refresh.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"
#include "portal/admin_passwords.h"
#include "portal/admin_setup_code.h"

namespace {

constexpr size_t CREDENTIAL_SIZE = 100;
constexpr size_t SETUP_CODE_SIZE = 65;

// Checked admin logins over the whole LAN: two a second from clients
// without a recent check, one from those that were checked and have not
// logged in since.
constexpr LoginRate FRESH_RATE{2, 2};
constexpr LoginRate FAILED_RATE{1, 1};
// An ARP answer equal to this is not taken as a key in client_keys.
constexpr const char* UNRESOLVED_MAC = "00:00:00:00:00:00";

// Handed back to the web server without any cookie or token check, so the login page can show
// them.
constexpr const char* FILES_OF_THE_LOGIN_PAGE[] = {
    "/logo-t1.png", "/refresh_blue.png", "/favicon-32x32.png", "/favicon-16x16.png", "/favicon.ico",
};

// A code file that went missing is made again, so the login page's word on
// where the code is stays true.
void prepare_setup_code(const std::string& path) {
    if (admin_setup_code_prepare(path) == SetupCode::made) admin_setup_code_announce(path);
}

// First logins and the setup code they need, one at a time.
std::mutex& first_login_mutex() {
    // Function-local static, made once on first use.
    static std::mutex first;
    return first;
}

// The first administrator, only with the setup code; the code is used up.
bool become_first_administrator(const AdminCredentials& c) {
    // Held from the recheck until the code's removal, so two first logins cannot both use one code
    // or both write the file.
    std::lock_guard<std::mutex> lock(first_login_mutex());
    const AdminPaths& paths = admin_paths();
    const AdminCheck check = admin_check_credentials(paths.passwords, c.user, c.password);
    // Rechecked under the lock: if another request set an administrator after accepted looked,
    // these credentials are judged against that file instead.
    if (check != AdminCheck::no_administrator) return check == AdminCheck::accepted;
    std::optional<std::string> code = admin_setup_code_read(paths.setup_code);
    // With no code file the login fails, and a new code is made and announced, so the next try has
    // one to read.
    if (!code) {
        prepare_setup_code(paths.setup_code);
        return false;
    }
    if (!admin_setup_code_matches(*code, c.setup_code) ||
        !admin_set_only_user(paths.passwords, c.user, c.password)) {
        return false;
    }
    // Removed only after the passwords file was written; a refused code or a failed write keeps it
    // for another attempt.
    std::remove(paths.setup_code.c_str());
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "The first administrator is set; the setup code is used up");
    return true;
}

bool accepted(const AdminCredentials& c) {
    switch (admin_check_credentials(admin_paths().passwords, c.user, c.password)) {
        case AdminCheck::accepted:
            return true;
        case AdminCheck::refused:
            return false;
        case AdminCheck::no_administrator:
            return become_first_administrator(c);
    }
    // Reached only by a value outside the three enumerators.
    return false;
}

// The client's address, and its MAC when the ARP table knows it: all the
// addresses of one device share its MAC.
LoginKeys client_keys(const PortalRequest& request) {
    LoginKeys keys{request.client_ip};
    const std::optional<std::string> mac = arp_mac_of(request.client_ip);
    // Key order matters to described: the address always comes first, and the MAC is second when
    // present.
    if (mac && *mac != UNRESOLVED_MAC) keys.push_back(*mac);
    return keys;
}

std::string described(const LoginKeys& keys) {
    std::string text = keys.front();
    if (keys.size() > 1) text += " (" + keys[1] + ")";
    return text;
}

void log_in(PortalRequest& request, const AdminCredentials& c) {
    LoginBackoff& backoff = admin_failed_logins();
    const LoginKeys keys = client_keys(request);
    const std::int64_t now = env().monotonic_ms();
    // Any turn other than check answers with the login redirect without reading the passwords
    // file, and records no failure.
    if (backoff.admit(keys, now) != LoginTurn::check) {
        request.answer(admin_to_login_redirect());
        return;
    }
    if (!accepted(c)) {
        // Only a login that was checked and refused counts against the client's keys.
        backoff.failed(keys, now);
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0, "Failed admin login from %s",
                    described(keys).c_str());
        request.answer(admin_to_login_redirect());
        return;
    }
    backoff.succeeded(keys);
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Admin login from %s",
                described(keys).c_str());
    // Renewed before the redirect is built, so the cookie carries the token that admin_token
    // returns after renewal.
    admin_token_renew();
    refresh_uptime(admin_paths().uptime);
    // The display refresh runs only when settings are loaded.
    if (std::shared_ptr<const Settings> settings = current_settings()) {
        admin_run(admin_hooks().display_refresh, *settings);
    }
    request.answer(admin_logged_in_redirect(admin_token()));
}

}  // namespace

bool admin_page_access(PortalRequest& request, const AdminCredentials& credentials) {
    // The login page goes to anyone, before any cookie is looked at.
    if (request.uri == "/login.htm") {
        request.answer(admin_page_response(daemon_state().login_page));
        return true;
    }
    for (const char* file : FILES_OF_THE_LOGIN_PAGE) {
        if (request.uri == file) return false;
    }
    // With for_login set to "yes", every request, whatever its URI, takes the login path; without
    // both a user and a password, as with any request but "/login_admin", the answer is the login
    // redirect.
    if (admin_cookie(request, "for_login") == "yes") {
        if (!credentials.user.empty() && !credentials.password.empty()) {
            log_in(request, credentials);
        } else {
            request.answer(admin_to_login_redirect());
        }
        return true;
    }
    // The admin page needs the token in the cookie; the query token is not looked at here.
    if (request.uri == "/admin.htm" && admin_cookie_authorised(request)) {
        request.answer(admin_page_response(daemon_state().admin_page));
    } else {
        request.answer(admin_to_login_redirect());
    }
    return true;
}

void admin_login(PortalRequest& request) {
    AdminCredentials credentials;
    credentials.user = portal_param(request, "username", CREDENTIAL_SIZE);
    credentials.password = portal_param(request, "password", CREDENTIAL_SIZE);
    credentials.setup_code = portal_param(request, "setup_code", SETUP_CODE_SIZE);
    // The posted credentials are checked only if the for_login cookie is "yes"; otherwise they are
    // ignored.
    admin_page_access(request, credentials);
}

void admin_first_login(PortalRequest& request) {
    const AdminPaths& paths = admin_paths();
    bool first;
    {
        // The file check and the making of the code run under the first-login mutex, so they do
        // not interleave with a first login that writes the file and removes the code.
        std::lock_guard<std::mutex> lock(first_login_mutex());
        first = !admin_has_administrator(paths.passwords);
        if (first) prepare_setup_code(paths.setup_code);
    }
    request.answer(admin_json_with_length(first ? "{\"first\":true}" : "{\"first\":false}"));
}

LoginBackoff& admin_failed_logins() {
    // One backoff for all clients, built on first use with the two rates.
    static LoginBackoff backoff(FRESH_RATE, FAILED_RATE);
    return backoff;
}

void admin_session_token(PortalRequest& request) {
    // The body is the token itself only with a matching cookie; otherwise it is "Not authorized".
    request.answer(
        admin_text(admin_cookie_authorised(request) ? admin_token() : ADMIN_NOT_AUTHORIZED));
}

void admin_logout(PortalRequest& request) {
    // The token ends only when the query carries it; the redirect goes out either way.
    if (admin_query_authorised(request)) admin_token_end();
    request.answer(admin_to_login_redirect());
}
