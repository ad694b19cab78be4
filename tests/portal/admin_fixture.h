// The administration interface on a router whose files live in a temporary
// directory and whose hooks into other subsystems are recorded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/admin_token.h"
#include "portal/admin_context.h"
#include "portal/admin_login.h"
#include "portal_fixture.h"
#include "temp_dir.h"

// The start of a JSON answer, with a space before each CRLF in the status and header lines; tests
// compare whole answers against it byte for byte.
inline const std::string ADMIN_JSON = "HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n";
// The redirect that sends a refused client to the login page and sets for_login=yes.
inline const std::string TO_LOGIN =
    "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=yes\r\nLocation: /login.htm\r\n\r\n";

// Each test gets the admin files in a fresh TempDir and hooks that append a label to effects
// instead of acting. SetUp saves the global paths and hooks before replacing them, and TearDown
// puts them back before the base fixture tears down, so one test's state does not reach the next.
// Each test also starts with a freshly renewed admin token copied into token.
class AdminFixture : public PortalFixture {
  protected:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    void SetUp() override {
        PortalFixture::SetUp();
        AdminPaths& paths = admin_paths();
        // The paths are saved before any are changed, so TearDown restores the originals.
        saved_paths = paths;
        // The passwords, setup code and config files are only named, not created, so a test starts
        // with no administrator and no setup code file.
        paths.passwords = dir.file(".spasswd");
        paths.setup_code = dir.file("setup.code");
        paths.config = dir.file("config.ini");
        paths.whitelist = dir.write("whitelist.txt", "");
        paths.device_whitelist = dir.write("devwhitelist.txt", "");
        paths.dnsmasq_conf =
            dir.write("dnsmasq.conf", "server=/x/1.1.1.1\naddress=/old/10.200.0.1\n");
        paths.uptime = dir.write("uptime", "3725.50 100.00\n");
        paths.firmware_dir = dir.file("tmp");
        // firmware_dir is only a path until this call creates it as a directory.
        std::filesystem::create_directories(paths.firmware_dir);
        paths.certificate = dir.file("ssl_cert.pem");
        saved_hooks = admin_hooks();
        AdminHooks hooks;
        hooks.records_changed = [this] { effects.push_back("records changed"); };
        hooks.read_radio_info = [this] { effects.push_back("read radio info"); };
        hooks.refresh_lan_dns = [this] { effects.push_back("refresh lan dns"); };
        hooks.start_hotspot = [this] { effects.push_back("start hotspot"); };
        hooks.stop_hotspot = [this] { effects.push_back("stop hotspot"); };
        hooks.reboot = [this] { effects.push_back("reboot"); };
        hooks.rndis_interface = [] { return std::string(); };
        hooks.display_refresh = [this](const Settings&) { effects.push_back("display refresh"); };
        // The hook reports an error when the portal name contains a space and otherwise returns
        // nullopt, so tests can drive both outcomes.
        hooks.captive_api_follow = [this](const Settings& s) -> std::optional<std::string> {
            effects.push_back("captive api follows " + s.portal_name);
            if (s.portal_name.find(' ') != std::string::npos) return "not a host name";
            return std::nullopt;
        };
        install_admin_hooks(hooks);
        daemon_state().login_page = "<html>\nlogin\n</html>\n";
        daemon_state().admin_page = "<html>\nadmin\n</html>\n";
        // Failed logins are cleared so that a back-off built up in an earlier test does not carry
        // over.
        admin_failed_logins().clear();
        admin_token_renew();
        token = admin_token();
    }

    void TearDown() override {
        admin_paths() = saved_paths;
        install_admin_hooks(saved_hooks);
        PortalFixture::TearDown();
    }

    // A request to the admin host.
    std::string admin(const std::string& method, const std::string& uri,
                      const std::string& query = "", const std::string& cookie = "",
                      const std::string& body = "", const std::string& client = "10.200.0.10") {
        Headers headers;
        if (!cookie.empty()) headers.emplace_back("COOKIE", cookie);
        return admin_with(headers, method, uri, query, body, client);
    }

    // The same with these headers beside Host.
    std::string admin_with(Headers headers, const std::string& method, const std::string& uri,
                           const std::string& query = "", const std::string& body = "",
                           const std::string& client = "10.200.0.10") {
        headers.insert(headers.begin(), {"HOST", "10.200.1.1"});
        return dispatch(method, uri, client, 80, headers, query, body);
    }

    // A multipart POST with these headers beside Host, whose file the
    // connection stores as `file` (none: the body ends early).
    std::string post_upload(const std::string& uri, const std::string& query,
                            std::optional<std::string> file, Headers headers = {}) {
        // The file is kept on the connection that dispatch_on uses, and its written answer is
        // returned.
        CapturedConnection upload;
        upload.uploaded_file = std::move(file);
        headers.insert(headers.begin(), {"HOST", "10.200.1.1"});
        dispatch_on(upload, "POST", uri, "10.200.0.10", 80, headers, query, "");
        return upload.written;
    }

    // An authorised GET; the body of its answer.
    std::string get(const std::string& uri, const std::string& query = "") {
        const std::string written =
            admin("GET", uri, "sessauth=" + token + (query.empty() ? "" : "&" + query));
        // rfind with position 0 is a starts-with test on the first 17 characters, "HTTP/1.0 200 OK
        // " and a CR. Only the status line is checked, not the content type.
        EXPECT_EQ(0u, written.rfind(ADMIN_JSON.substr(0, 17), 0)) << uri << ": " << written;
        // The answer's body is what follows the first blank line.
        return written.substr(written.find("\r\n\r\n") + 4);
    }

    TempDir dir;
    AdminPaths saved_paths;
    AdminHooks saved_hooks;
    // Labels appear in the order the hooks were called.
    std::vector<std::string> effects;
    std::string token;
};
