#include "portal/admin_router.h"

#include <sys/wait.h>

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/str_utils.h"
#include "firewall/device_whitelist_follow.h"
#include "firewall/walled_garden_follow.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"
#include "portal/admin_passwords.h"

namespace {

// Whole request heads are at most this long, so no whitelist the admin page
// can send is cut.
constexpr size_t WHITELIST_SIZE = 16384;
constexpr size_t PASSWORD_SIZE = 100;

std::string whole_file(const std::string& path) {
    std::string text;
    if (std::FILE* file = fopen(path.c_str(), "re")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        fclose(file);
    }
    return text;
}

// The walled garden's text as the admin page shows it, and its chains.
void reload_walled_garden(const std::string& path) {
    set_whitelist_text(whole_file(path));
    walled_garden_follow(path);
}

// The device whitelist's text as the admin page shows it, and its rules.
void reload_device_whitelist(const std::string& path) {
    set_device_whitelist_text(whole_file(path));
    device_whitelist_follow(path);
}

// Writes the posted text to the file, whole or not at all, then reloads
// what depends on the file. The admin page codes "#" as "@" and line breaks
// as "|". A request without the text (or with one too long to read) leaves
// the file alone.
void set_whitelist_file(PortalRequest& request, const char* name, const std::string& path,
                        void (*reload)(const std::string& path)) {
    std::optional<std::string> text = admin_query_value(request, name, WHITELIST_SIZE);
    if (!text) {
        request.answer(admin_text("error"));
        return;
    }
    replace_char(*text, '@', '#');
    replace_char(*text, '|', '\n');
    file_replace_text(path, SHARED_FILE_MODE, *text);
    reload(path);
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text("ok"));
}

}  // namespace

void admin_set_whitelist(PortalRequest& request) {
    set_whitelist_file(request, "white_list", admin_paths().whitelist, reload_walled_garden);
}

void admin_set_device_whitelist(PortalRequest& request) {
    set_whitelist_file(request, "dev_white_list", admin_paths().device_whitelist,
                       reload_device_whitelist);
}

void admin_start_hotspot(PortalRequest& request) {
    if (daemon_state().hotspot_enabled == 0) {
        admin_run(admin_hooks().start_hotspot);
        daemon_state().hotspot_enabled = 1;
    }
    request.answer(admin_text("ok"));
}

void admin_stop_hotspot(PortalRequest& request) {
    if (daemon_state().hotspot_enabled == 1) {
        admin_run(admin_hooks().stop_hotspot);
        daemon_state().hotspot_enabled = 0;
    }
    request.answer(admin_text("ok"));
}

void admin_reboot(PortalRequest& request) {
    admin_run(admin_hooks().reboot);
    request.answer(admin_text("Reboot"));
}

// The password goes to passwd on its standard input, never through a
// shell, and may be as long as the form allows.
void admin_set_password(PortalRequest& request) {
    const std::string password = portal_param(request, "password", PASSWORD_SIZE);
    if (password.empty()) {
        request.answer(admin_text("error"));
        return;
    }
    const int status = env().run_with_input_status({"passwd"}, password + "\n" + password + "\n");
    if (status == Env::SPAWN_FAILED) {
        request.answer(admin_text("error"));
        return;
    }
    if (status != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "passwd ended with status %d",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    const bool written = admin_set_only_user(admin_paths().passwords, "admin", password);
    request.answer(admin_text(written ? "ok" : "error"));
}
