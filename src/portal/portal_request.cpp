/*
 * Turns the web server's parsed request into the values the portal dispatch uses. It works out the
 * client's IPv4 address, a shortened Host value and the client OS from the headers. It also reads
 * form variables from the query string, or from a POST body that is read from the connection on
 * first use. portal_request_prepare must run before client_ip, host or os_name are read; the body
 * is cached in request.body so that later lookups reuse it.
 */
#include "portal/portal_request.h"

#include <cstdlib>

#include "core/arp_table.h"
#include "core/neighbour_table.h"
#include "portal/client_os.h"
#include "web/webserver.h"

std::string ipv4_text(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

const std::string* portal_header(const PortalRequest& request, const std::string& name) {
    const std::string* value = nullptr;
    // The loop does not stop at the first match, so a repeated header yields its last value; the
    // match is exact, so name must be upper-case like the stored names.
    for (const auto& [header, text] : request.headers) {
        if (header == name) value = &text;
    }
    return value;
}

namespace {

// The neighbour table gives the MAC of the IPv6 address and the ARP table gives that MAC's IPv4
// address; if either lookup fails the result is nullopt.
std::optional<std::string> ipv4_of_ipv6_client(const std::string& address) {
    const std::optional<std::string> mac = neighbour_mac_of(address);
    return mac ? arp_address_of(*mac) : std::nullopt;
}

}  // namespace

void portal_request_prepare(PortalRequest& request) {
    // An IPv6 peer with no IPv4 mapping ends up with an empty client_ip.
    request.client_ip = request.remote_ipv6.empty()
                            ? ipv4_text(request.remote_ip)
                            : ipv4_of_ipv6_client(request.remote_ipv6).value_or("");
    if (const std::string* host = portal_header(request, "HOST")) {
        request.host = host->substr(0, PORTAL_HOST_MAX);
    }
    if (const std::string* agent = portal_header(request, "USER-AGENT")) {
        request.os_name = client_os_name(*agent);
    }
}

namespace {

const std::string& request_body(PortalRequest& request) {
    if (!request.body) {
        std::string body;
        const std::string* length_text = portal_header(request, "CONTENT-LENGTH");
        // atoll turns a non-numeric value into 0, and a zero or negative length means nothing is
        // read.
        const long long length = length_text ? std::atoll(length_text->c_str()) : 0;
        if (length > 0) {
            // The read is capped, so a Content-Length of 100000 reads at most 8192 bytes; the
            // buffer is then shrunk to what read returned.
            body.resize(std::min<size_t>(static_cast<size_t>(length), PORTAL_BODY_MAX));
            body.resize(request.connection->read(body.data(), body.size()));
        }
        // An empty body is stored as well, so a second lookup does not read the connection again.
        request.body = std::move(body);
    }
    return *request.body;
}

}  // namespace

std::string portal_param(PortalRequest& request, const char* name, size_t size) {
    const std::string& data = request.method == "POST" ? request_body(request) : request.query;
    std::string value(size, '\0');
    // A negative result means the variable is absent and gives ""; otherwise the buffer is trimmed
    // to the reported length.
    const int length = web_get_var(data.data(), data.size(), name, value.data(), size);
    if (length < 0) return "";
    value.resize(static_cast<size_t>(length));
    return value;
}
