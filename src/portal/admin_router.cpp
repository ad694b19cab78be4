#include "portal/admin_router.h"

#include <sys/wait.h>

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/str_utils.h"
#include "firewall/device_whitelist_follow.h"
#include "firewall/mac_address.h"
#include "firewall/walled_garden_follow.h"
#include "firewall/walled_garden_names.h"
#include "firewall/whitelist_files.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"
#include "portal/admin_passwords.h"

namespace {

// Whole request heads are at most this long, so no whitelist the admin page
// can send is cut.
constexpr size_t WHITELIST_SIZE = 16384;
constexpr size_t PASSWORD_SIZE = 100;
// A passwords file without a line of the admin realm (written by hand)
// gets this administrator.
constexpr const char* DEFAULT_ADMIN_USER = "admin";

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

// The walled garden's lines that are neither an address nor a host name.
std::vector<std::string> unusable_garden_lines(const std::vector<std::string>& entries) {
    return walled_garden_names_of(entries).skipped;
}

// The device whitelist's lines that are neither an address nor a MAC.
std::vector<std::string> unusable_device_lines(const std::vector<std::string>& entries) {
    std::vector<std::string> unusable;
    for (const std::string& entry : entries) {
        if (!ipv4_valid(entry) && !mac_valid(entry)) unusable.push_back(entry);
    }
    return unusable;
}

struct WhitelistKind {
    const char* parameter;
    const char* unusable_means;  // what a skipped line is not, for the answer
    void (*reload)(const std::string& path);
    std::vector<std::string> (*unusable)(const std::vector<std::string>& entries);
};

const WhitelistKind WALLED_GARDEN{"white_list", "neither an address nor a host name",
                                  reload_walled_garden, unusable_garden_lines};
const WhitelistKind DEVICES{"dev_white_list", "neither an address nor a MAC",
                            reload_device_whitelist, unusable_device_lines};

// "ok", with the lines the router skips when there are any.
std::string saved_answer(const WhitelistKind& kind, const std::string& path) {
    const std::vector<std::string> unusable =
        kind.unusable(whitelist_file_entries(path).value_or(std::vector<std::string>{}));
    if (unusable.empty()) return "ok";
    std::string answer = std::string("ok; skipped, ") + kind.unusable_means + ":";
    for (const std::string& line : unusable) answer += " " + line;
    return answer;
}

// Writes the posted text to the file, whole or not at all, then reloads
// what depends on the file. The admin page codes "#" as "@" and line breaks
// as "|". A request without the text (or with one too long to read) leaves
// the file alone.
void set_whitelist_file(PortalRequest& request, const WhitelistKind& kind,
                        const std::string& path) {
    std::optional<std::string> text = admin_query_value(request, kind.parameter, WHITELIST_SIZE);
    if (!text) {
        request.answer(admin_text("error: the list did not arrive whole"));
        return;
    }
    replace_char(*text, '@', '#');
    replace_char(*text, '|', '\n');
    if (!file_replace_text(path, SHARED_FILE_MODE, *text)) {
        request.answer(admin_text("error: the router could not write " + path));
        return;
    }
    kind.reload(path);
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text(saved_answer(kind, path)));
}

}  // namespace

void admin_set_whitelist(PortalRequest& request) {
    set_whitelist_file(request, WALLED_GARDEN, admin_paths().whitelist);
}

void admin_set_device_whitelist(PortalRequest& request) {
    set_whitelist_file(request, DEVICES, admin_paths().device_whitelist);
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
        request.answer(admin_text("error: the password is empty"));
        return;
    }
    const int status = env().run_with_input_status({"passwd"}, password + "\n" + password + "\n");
    if (status == Env::SPAWN_FAILED) {
        request.answer(admin_text("error: the router's password tool could not be started"));
        return;
    }
    if (status != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "passwd ended with status %d",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // The administrator keeps the name chosen at the first login.
    const std::string& passwords = admin_paths().passwords;
    const std::string user = admin_user_name(passwords).value_or(DEFAULT_ADMIN_USER);
    const bool written = admin_set_only_user(passwords, user, password);
    if (!written) {
        request.answer(admin_text("error: the router could not write " + passwords));
    } else if (status != 0) {
        request.answer(admin_text("ok; this page's password changed, the router's own did not"));
    } else {
        request.answer(admin_text("ok"));
    }
}
