// One request as the portal sees it: copies of what the web server parsed,
// the values the dispatch derives from the headers, and the connection to
// answer on. The web glue fills it; tests build it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The connection the answer goes to and a POST body comes from.
class PortalConnection {
  public:
    virtual ~PortalConnection() = default;
    virtual void write(const std::string& data) = 0;
    // Sends what was written so far; the response ends with the request.
    virtual void flush() = 0;
    // Up to len body bytes; fewer when the client sent fewer.
    virtual size_t read(char* buffer, size_t len) = 0;
    // Stores the file of a multipart/form-data body as directory/file_name;
    // the number of files stored whole (0 for a truncated body).
    virtual int upload(const std::string& directory, const std::string& file_name) = 0;
};

// Host values longer than this are cut: a Host is a name and a port.
inline constexpr size_t PORTAL_HOST_MAX = 255;
// A POST body the portal reads holds a few form fields at most.
inline constexpr size_t PORTAL_BODY_MAX = 8192;

struct PortalRequest {
    std::string method;
    std::string uri;
    std::string query;
    uint32_t remote_ip = 0;   // host byte order; 0 for an IPv6 peer
    std::string remote_ipv6;  // an IPv6 peer's address; empty for an IPv4 peer
    int local_port = 0;
    // Names upper-cased, values as sent, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    PortalConnection* connection = nullptr;

    // Derived by portal_request_prepare.
    // The client's IPv4 address: the peer's; for an IPv6 peer the address
    // the ARP table holds for the MAC that the neighbour table gives its
    // IPv6 address, empty when there is none (the portal knows its clients
    // by their IPv4 addresses, and logins go over IPv4).
    std::string client_ip;
    std::string host;                 // last "HOST" header, at most PORTAL_HOST_MAX characters
    std::string os_name;              // from "USER-AGENT"; empty without one
    std::optional<std::string> body;  // read once, on first use

    void answer(const std::string& response) const { connection->write(response); }
    void flush() const { connection->flush(); }
};

// Fills client_ip, host and os_name.
void portal_request_prepare(PortalRequest& request);

// Value of the last header with this upper-case name; null when absent.
const std::string* portal_header(const PortalRequest& request, const std::string& name);

// Form variable from the POST body (Content-Length bytes, at most
// PORTAL_BODY_MAX) or, for other methods, from the query string; decoded and
// cut to size-1 characters, "" when absent.
std::string portal_param(PortalRequest& request, const char* name, size_t size);

// Client IP text of a host-order address.
std::string ipv4_text(uint32_t address);
