/*
 * Builds each response as complete raw HTTP text, status line and headers included, for
 * request.answer to write as it is. Pages with a body either state their Content-Length or leave
 * it out and end at the connection's close. The guest pages use the card frame, and row and
 * add_hidden escape the values they place in markup. The redirect, logged-out and status pages
 * share the login URL and the logout address built here.
 */
#include "portal/portal_pages.h"

#include <cstdio>
#include <ctime>

#include "core/network_constants.h"
#include "portal/portal_card.h"
#include "portal/portal_text.h"

namespace {

constexpr const char* NOT_FOUND_HEAD =
    "HTTP/1.0 404 Not Found \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n";
constexpr const char* NOT_FOUND_BODY =
    "<!DOCTYPE html>\n"
    "<html><head><title>Error 404 Not Found</title>\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<style>body{font-family:sans-serif;margin:2em}"
    "@media screen and (max-width:280px){body{margin:.5em;font-size:90%}}</style>\n"
    "</head><body><h1>HTTP ERROR: 404</h1></body></html>\n";

constexpr const char* CLOSE_WINDOW_BODY =
    "<html><script type=\"text/javascript\">window.open('javascript:window.open(\"\", "
    "\"_self\", \"\");window.close();', '_self');</script></html>";

// Every page built on this head is HTTP/1.1 with Connection: close and an exact Content-Length.
std::string with_length_head(std::string_view body) {
    return "HTTP/1.1 200 OK \r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Sizes are whole mebibytes, rounded down: 1,572,864 bytes shows as "1 MB", and anything under
// 1,048,576 shows as "0 MB".
std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The label is written as markup and must be fixed text; only the value is escaped.
std::string row(std::string_view label, std::string_view value) {
    return "<tr><td>" + std::string(label) + "&nbsp;</td><td>" + html_escape(value) +
           "</td></tr>\n";
}

std::string link_login_only(const RedirectValues& v) {
    // A missing scheme means http.
    return (v.scheme.empty() ? "http" : v.scheme) + "://" + v.login_host + "/linkloginonly";
}

std::string logoff_url() { return std::string("http://") + LOGOFF_ADDRESS + "/logoff"; }

void add_hidden(std::string& body, std::string_view name, std::string_view value) {
    body += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
            html_escape(value) + "\">\n";
}

}  // namespace

// There is no Content-Length, so a client reads the body to the connection's close.
std::string not_found_response() { return std::string(NOT_FOUND_HEAD) + NOT_FOUND_BODY; }

std::string close_window_response() { return with_length_head(CLOSE_WINDOW_BODY); }

std::string ipv4_needed_response() {
    return with_length_head(card_page_start("IPv4 needed") +
                            "<h1>IPv4 needed</h1>\n"
                            "<p>Logging in to this hotspot needs an IPv4 address, and this device "
                            "reached it over IPv6 alone. Turn IPv4 on (or connect to the network "
                            "again), then open any web page.</p>\n" +
                            card_page_end());
}

std::string short_text_response(std::string_view text) { return with_length_head(text); }

std::string login_location(const RedirectValues& v) {
    // The Host value is the only part a client chooses freely: keep it from
    // ending its parameter or the header.
    const std::string link_orig = percent_encode(v.link_orig, ":");
    // The other values go in as they are, in the order of the login page's parameters.
    // link-login-only points at the login host's "/linkloginonly", where the dispatch starts the
    // login.
    return v.login_url + "?identity=" + v.identity + "&hostname=" + LAN_GATEWAY_ADDRESS +
           "&server-name=server1&interface-name=" + v.interface_name + "&login-by=&mac=" + v.mac +
           "&ip=" + v.ip + "&username=&link-login=radiusauth" + "&link-orig=" + link_orig +
           "&error=" + v.error + "&chap-id=&chap-challenge=&link-login-only=" + link_login_only(v) +
           "&link-orig-esc=&mac-esc=&link-logout=" + logoff_url();
}

std::string redirect_response(const RedirectValues& v) {
    // The body repeats the same parameters as a form that a script posts at once, for a client
    // that ignores the Location header; its Continue button is the fallback without script.
    std::string body =
        "<html>\n<head><title>...</title>\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "</head>\n<body>\nRedirecting... Click Continue if nothing happens<br>\n"
        "<form name=\"redirect\" action=\"" +
        html_escape(v.login_url) + "\" method=\"post\">\n";
    add_hidden(body, "identity", v.identity);
    add_hidden(body, "hostname", LAN_GATEWAY_ADDRESS);
    add_hidden(body, "server-name", "server1");
    add_hidden(body, "interface-name", v.interface_name);
    add_hidden(body, "login-by", "");
    add_hidden(body, "mac", v.mac);
    add_hidden(body, "ip", v.ip);
    add_hidden(body, "username", "");
    add_hidden(body, "link-login", "radiusauth");
    add_hidden(body, "link-orig", v.link_orig);
    add_hidden(body, "error", v.error);
    add_hidden(body, "chap-id", "");
    add_hidden(body, "chap-challenge", "");
    add_hidden(body, "link-login-only", link_login_only(v));
    add_hidden(body, "link-orig-esc", "");
    add_hidden(body, "mac-esc", "");
    add_hidden(body, "link-logout", logoff_url());
    body +=
        "<input type=\"submit\" value=\"continue\">\n</form>\n"
        "<script type=\"text/javascript\">document.redirect.submit();</script>\n"
        "</body>\n</html>\n";

    // The past Expires date and the no-cache headers keep a browser from reusing the redirect once
    // the client is logged in.
    return "HTTP/1.0 302 Moved Temporarily \r\n"
           "Connection: close\r\n"
           "Expires: Fri, 01 Jan 1971 00:00:00 GMT\r\n"
           "Location: " +
           login_location(v) +
           "\r\n"
           "Content-Type: text/html\r\n"
           "Pragma: no-cache\r\n"
           "Cache-Control: no-cache, must-revalidate\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string logged_out_response(const RedirectValues& v) {
    const std::string body = card_page_start("You are logged out") +
                             "<h1>You are logged out</h1>\n"
                             "<p>Your session has ended. Log in again to use the internet.</p>\n"
                             "<a class=\"button\" href=\"" +
                             html_escape(login_location(v)) + "\">Log in again</a>\n" +
                             card_page_end();
    return "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\n"
           "Cache-Control: no-cache, must-revalidate\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string retry_response(std::string_view url) {
    // There is no body: the Location alone sends the client to the address again.
    return "HTTP/1.0 302 Moved Temporarily \r\nConnection: close\r\nLocation: " + std::string(url) +
           "\r\nContent-Length: 0\r\n\r\n";
}

std::string session_time_text(int32_t seconds) {
    // Negative times show as zero. 90061 seconds reads "1.01:01:01", since gmtime_r splits them
    // into day of year 1, 1 hour, 1 minute and 1 second.
    const std::time_t t = seconds > 0 ? seconds : 0;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%d.%02d:%02d:%02d", parts.tm_yday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::string status_response(const Session& s) {
    std::string head =
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\nIp: " + s.address +
        "\r\nMAC: " + s.mac + "\r\nIs-HTTPS: 1\r\n\r\n";
    std::string body = card_page_start("Hotspot");
    body += "<h1>You are online</h1>\n<table>\n<tr class=\"user\"><td colspan=\"2\">" +
            html_escape(s.user_name.value_or("")) + "<br></td></tr>\n";
    // unlimited_time and no_quota replace the numbers only when they equal 1.
    body += row("Time", s.unlimited_time == 1 ? "UNLIMITED" : session_time_text(s.remaining_time));
    body += row("Download", s.download_rate.value_or(""));
    body += row("Upload", s.upload_rate.value_or(""));
    body += row("Bandwidth", s.no_quota == 1 ? "UNLIMITED" : megabytes(s.data_quota));
    body += row("Downloaded", megabytes(s.download_total));
    body += row("Uploaded", megabytes(s.upload_total));
    // The logout form posts to the logoff address's "/logout", which the dispatch answers with
    // portal_logout for a logged-in client.
    body += "</table>\n<form method=\"post\" action=\"http://" + std::string(LOGOFF_ADDRESS) +
            "/logout\">\n<input type=\"submit\" value=\"LOGOUT\">\n</form>\n";
    body += card_page_end();
    return head + body;
}

std::string success_response(std::string_view dst, const LoginGrant& g) {
    const std::string target = html_escape(dst);
    std::string page = "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n";
    // The refresh sends the browser to dst at once, and the form below is the fallback.
    page +=
        card_page_start("hotspotd", "<META http-equiv='refresh' content='0;URL=" + target + "'>\n");
    page +=
        "<h1>You are logged in</h1>\n"
        "<p>Taking you to your page. If it does not open, press Continue.</p>\n"
        "<div hidden>\n<table>\n";
    page += row("Account", g.user_name);
    page += row("Time", g.unlimited_time ? "UNLIMITED" : session_time_text(g.remaining_time));
    page += row("Download Limit Speed", g.download_rate);
    page += row("Upload Limit Speed", g.upload_rate);
    // In a grant, a zero quota means unlimited. Both totals are zero because the session has just
    // begun.
    page += row("Quota", g.data_quota == 0 ? "UNLIMITED" : megabytes(g.data_quota));
    page += row("Total Downloaded", "0 MB");
    page += row("Total Uploaded", "0 MB");
    page += "</table>\n</div>\n<form action=\"" + target +
            "\" method=\"get\">\n<input type=\"submit\" value=\"Continue...\">\n</form>\n";
    page += card_page_end();
    return page;
}

std::string json_text_response(std::string_view body) {
    // Unlike json_response, there is no Content-Length, so the body runs to the connection's
    // close.
    return "HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n" + std::string(body);
}

std::string json_response(std::string_view body) {
    return "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
