/*
 * Turns each web-server request into a PortalRequest and routes it. Loopback and hidden paths get
 * 404, admin hosts go to the admin dispatch, and existing files fall back to the web server. The
 * rest depends on the hotspot state and on whether the client is logged in here. Logged-in clients
 * get logout, a reduced API set, a retry of a captive-redirected address or their status page;
 * others get login, the full API set, a roaming retry or the captive answer.
 */
#include "portal/portal_handler.h"

#include <cstring>

#include "core/daemon_state.h"
#include "core/network_constants.h"
#include "core/settings.h"
#include "portal/admin_dispatch.h"
#include "portal/captive.h"
#include "portal/captive_api.h"
#include "portal/login.h"
#include "portal/logout.h"
#include "portal/own_session.h"
#include "portal/portal_api.h"
#include "portal/portal_pages.h"
#include "portal/portal_text.h"
#include "sessions/session_table.h"

namespace {

// Marks are matched anywhere in the URI, so "/app.json" counts through ".js".
constexpr const char* STATIC_ASSET_MARKS[] = {
    ".jpg",  "/favicon.ico", ".png", ".gif", ".css", ".js",   ".cab",   ".mp4",
    ".webm", ".ogv",         ".eot", ".svg", ".ttf", ".woff", ".woff2",
};

bool is_static_asset(const std::string& uri) {
    for (const char* mark : STATIC_ASSET_MARKS) {
        if (uri.find(mark) != std::string::npos) return true;
    }
    return false;
}

bool portal_listener(int port) { return port == PORTAL_HTTP_PORT || port == PORTAL_HTTPS_PORT; }

// Port 80 counts for the portal too, but only the listener ports see the logout and the redirect
// check.
bool portal_port(int port) { return port == 80 || portal_listener(port); }

bool is_admin_host(const std::string& host) {
    return host == ADMIN_ADDRESS ||
           host == std::string(LAN_GATEWAY_ADDRESS) + ":" + std::to_string(ADMIN_PORT);
}

// Hidden files of the web root (the administrator's passwords file among
// them) are never served.
bool is_hidden(const std::string& uri) { return uri.find("/.") != std::string::npos; }

bool is_servable_file(const std::string& path) {
    web_file_status status{};
    return web_stat(path.c_str(), &status) == 0 && !status.is_directory;
}

bool is_router_name(const std::string& name) {
    if (name == LAN_GATEWAY_ADDRESS || name == LOGOFF_ADDRESS || name == access_point_domain())
        return true;
    std::shared_ptr<const Settings> settings = current_settings();
    return settings && !settings->portal_name.empty() && name == settings->portal_name;
}

// The captive redirection brought this connection here (a browser opened it
// before the login, or before a roaming client's rules went in): it means
// another site, not the portal. Host names of the router are the portal's.
bool held_by_captive_redirect(const PortalRequest& request) {
    if (!portal_listener(request.local_port)) return false;
    // A host holding anything but letters, digits, dots, hyphens and colons is not taken for
    // another site.
    if (request.host.empty() ||
        request.host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") !=
            std::string::npos) {
        return false;
    }
    return !is_router_name(request.host.substr(0, request.host.find(':')));
}

// The same address again, on a connection the client's rules now let through.
std::string retry_url(const PortalRequest& request) {
    return (request.local_port == PORTAL_HTTPS_PORT ? "https://" : "http://") + request.host +
           percent_encode(request.uri, "/:@!$&'()*+,;=~") +
           (request.query.empty() ? "" : "?" + percent_encode(request.query, "/:@!$&'()*+,;=~%?"));
}

void answer_logged_in(PortalRequest& request, SlotId slot) {
    // A logout reaches here only from the session's own client, and only on the listener ports.
    if (portal_listener(request.local_port) && request.uri == "/logout") {
        portal_logout(request, slot);
        return;
    }
    // The logged-in set leaves out is_https and new_user.
    if (portal_api_answer(request, {PortalApi::get_config, PortalApi::speed_limit,
                                    PortalApi::get_ad, PortalApi::get_logged})) {
        return;
    }
    if (held_by_captive_redirect(request)) {
        request.answer(retry_response(retry_url(request)));
        return;
    }
    std::optional<Session> session = session_copy(slot);
    // A session gone since the lookup gets no answer.
    if (session) request.answer(status_response(*session));
}

void answer_not_logged_in(PortalRequest& request) {
    if (request.method != "POST" && request.method != "GET") {
        request.answer(not_found_response());
        return;
    }
    if (request.uri == "/linkloginonly") {
        portal_login(request);
        return;
    }
    if (portal_api_answer(request,
                          {PortalApi::get_config, PortalApi::speed_limit, PortalApi::get_ad,
                           PortalApi::get_logged, PortalApi::is_https, PortalApi::new_user})) {
        return;
    }
    // portal_roaming_in can wait on the firewall mutex, so the && runs it only for connections the
    // redirect brought.
    if (held_by_captive_redirect(request) && portal_roaming_in(request)) {
        // Redirected a moment before its rules went in: the same address
        // again passes now, where the login page would interrupt the roam.
        request.answer(retry_response(retry_url(request)));
        return;
    }
    portal_captive_answer(request);
}

void answer_hotspot_disabled(PortalRequest& request) {
    // Off the portal ports, the API is not tried at all.
    if (!portal_port(request.local_port) ||
        !portal_api_answer(request,
                           {PortalApi::get_ad, PortalApi::speed_limit, PortalApi::get_logged,
                            PortalApi::is_https, PortalApi::new_user})) {
        request.answer(not_found_response());
    }
}

class WebConnection : public PortalConnection {
  public:
    explicit WebConnection(web_connection* conn) : conn_(conn) {}
    void write(const std::string& data) override { web_write(conn_, data.data(), data.size()); }
    void flush() override { web_flush(conn_); }
    size_t read(char* buffer, size_t len) override {
        size_t total = 0;
        // Reads until len bytes arrive or web_read reports end or error, so fewer bytes than asked
        // means the body ended.
        while (total < len) {
            const int n = web_read(conn_, buffer + total, len - total);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        return total;
    }
    int upload(const std::string& directory, const std::string& file_name) override {
        return web_upload(conn_, directory.c_str(), file_name.c_str());
    }

  private:
    web_connection* conn_;
};

}  // namespace

bool portal_dispatch(PortalRequest& request, const std::string& document_root) {
    // Requests from the device itself over loopback get 404 before anything else.
    if (request.client_ip == "127.0.0.1" || request.remote_ipv6 == "::1") {
        request.answer(not_found_response());
        return true;
    }
    if (is_admin_host(request.host)) return admin_dispatch(request);
    if (is_hidden(request.uri)) {
        request.answer(not_found_response());
        return true;
    }
    // An existing file is left to the web server before the hotspot state is checked, so it is
    // served even with the hotspot off.
    if (is_servable_file(document_root + request.uri)) return false;
    if (captive_api_answer(request)) return true;

    const int enabled = daemon_state().hotspot_enabled;
    if (enabled == 0) {
        answer_hotspot_disabled(request);
        return true;
    }
    // Any hotspot state other than 0 and 1 answers 404.
    if (enabled != 1 || !portal_port(request.local_port)) {
        request.answer(not_found_response());
        return true;
    }
    // A static asset that is not a file under the document root is answered with nothing rather
    // than the login page.
    if (is_static_asset(request.uri)) return true;
    // An empty client address gets the IPv4-needed page, since sessions are looked up by that
    // address.
    if (request.client_ip.empty()) {
        request.answer(ipv4_needed_response());
        return true;
    }

    if (const std::optional<SlotId> slot = portal_own_session(request)) {
        answer_logged_in(request, *slot);
    } else {
        answer_not_logged_in(request);
    }
    return true;
}

void* portal_request_handler(web_event event, web_connection* conn, const web_request_info* ri) {
    if (event != WEB_NEW_REQUEST) return nullptr;
    WebConnection connection(conn);
    PortalRequest request;
    request.method = ri->request_method ? ri->request_method : "";
    request.uri = ri->uri ? ri->uri : "";
    request.query = ri->query_string ? ri->query_string : "";
    request.remote_ip = ri->remote_ip;
    // remote_ipv6 is set only for an address containing a colon, as an IPv6 address does.
    if (strchr(ri->remote_address, ':') != nullptr) request.remote_ipv6 = ri->remote_address;
    request.local_port = ri->local_port;
    for (int i = 0; i < ri->num_headers; i++) {
        std::string name = ri->http_headers[i].name ? ri->http_headers[i].name : "";
        // Names are upper-cased once here, so lookups such as "SECRET-KEY" match any spelling the
        // client used.
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        request.headers.emplace_back(std::move(name),
                                     ri->http_headers[i].value ? ri->http_headers[i].value : "");
    }
    // connection lives on this stack frame, so the request may use it only until this function
    // returns.
    request.connection = &connection;
    portal_request_prepare(request);
    const char* document_root = static_cast<const char*>(ri->user_data);
    // Its address serves only as the non-null marker that tells the web server the portal
    // answered.
    static int answered;
    return portal_dispatch(request, document_root ? document_root : "") ? &answered : nullptr;
}
