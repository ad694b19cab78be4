#include "portal/admin_login.h"

#include "core/admin_token.h"
#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/maintenance.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"
#include "portal/admin_passwords.h"

namespace {

constexpr size_t CREDENTIAL_SIZE = 100;

constexpr const char* FILES_OF_THE_LOGIN_PAGE[] = {
    "/logo-t1.png", "/refresh_blue.png", "/favicon-32x32.png", "/favicon-16x16.png", "/favicon.ico",
};

void log_in(PortalRequest& request, const std::string& user, const std::string& password) {
    if (admin_check_credentials(admin_paths().passwords, user, password) == AdminCheck::refused) {
        request.answer(admin_to_login_redirect());
        return;
    }
    admin_token_renew();
    refresh_uptime(admin_paths().uptime);
    if (std::shared_ptr<const Settings> settings = current_settings()) {
        admin_run(admin_hooks().display_refresh, *settings);
    }
    request.answer(admin_logged_in_redirect(admin_token()));
}

}  // namespace

bool admin_page_access(PortalRequest& request, const std::string& user,
                       const std::string& password) {
    if (request.uri == "/login.htm") {
        request.answer(admin_page_response(daemon_state().login_page));
        return true;
    }
    for (const char* file : FILES_OF_THE_LOGIN_PAGE) {
        if (request.uri == file) return false;
    }
    if (admin_cookie(request, "for_login") == "yes") {
        if (!user.empty() && !password.empty()) {
            log_in(request, user, password);
        } else {
            request.answer(admin_to_login_redirect());
        }
        return true;
    }
    if (request.uri == "/admin.htm" && admin_cookie_authorised(request)) {
        request.answer(admin_page_response(daemon_state().admin_page));
    } else {
        request.answer(admin_to_login_redirect());
    }
    return true;
}

void admin_login(PortalRequest& request) {
    const std::string user = portal_param(request, "username", CREDENTIAL_SIZE);
    const std::string password = portal_param(request, "password", CREDENTIAL_SIZE);
    admin_page_access(request, user, password);
}

void admin_logout(PortalRequest& request) {
    admin_token_renew();
    request.answer(admin_to_login_redirect());
}
