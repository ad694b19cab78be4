// The captive DNS server: a thread of the daemon on a UDP port of its own
// (CAPTIVE_DNS_PORT), where both firewall backends send the DNS queries of
// clients that are not logged in, to whatever server they were sent. What it
// answers is captive_answer.h's; a name it forwards goes to the router's own
// DNS server and the answer back to the client with the client's id, within
// the forwarding table's bounds and the client's rate (refused beyond
// them). Its memory is fixed: the table, the rate buckets, one datagram at a
// time.
//
// A client that logged in may still reach it: the connection tracking keeps
// redirecting a flow that began before the login (a resolver that asks from
// one port never leaves it). Such an IPv4 flow is ended and its query
// dropped: the client's next query starts a new flow, which the firewall
// no longer redirects (a device that only forges the address is redirected
// again, and gets nothing). Where the flow cannot be ended the query gets
// the captive answer. Past the client's rate its queries are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "captive_dns/client_rates.h"
#include "captive_dns/conntrack_forget.h"
#include "captive_dns/dns_client.h"
#include "captive_dns/dns_message.h"
#include "captive_dns/forward_table.h"
#include "captive_dns/router_addresses.h"
#include "core/network_constants.h"

struct CaptiveDnsConfig {
    std::string ipv4_address = "0.0.0.0";
    std::string ipv6_address = "::";  // "": no IPv6 socket
    uint16_t port = CAPTIVE_DNS_PORT;
    std::string upstream_address = "127.0.0.1";  // the router's own DNS server
    uint16_t upstream_port = 53;
    // Names the upstream server answers (captive_answer.h).
    std::function<bool(std::string_view name)> forwarded;
    // Whether a session is active at the IPv4 address (dotted quad).
    std::function<bool(const std::string& ipv4)> logged_in;
    // Ends a flow in the connection tracking; true when it is gone.
    std::function<bool(const UdpFlowReply& flow)> forget_flow = conntrack_forget;
};

// A descriptor closed with its owner.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd();
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Used by one thread.
class CaptiveDnsServer {
  public:
    explicit CaptiveDnsServer(CaptiveDnsConfig config);
    // Opens the sockets not open yet: true once the IPv4 one and the one to
    // the upstream server are. Without an IPv6 socket (a router without
    // IPv6) the server answers IPv4 alone. A failure is logged once.
    bool open();
    // The port of the IPv4 socket.
    uint16_t port() const;
    // Waits at most wait_ms for datagrams, then handles one from each socket
    // that has one; times are the environment's monotonic clock.
    void round(int wait_ms);

  private:
    void client_datagram(int fd, bool ipv6);
    // An IPv4 client with an active session (whose flows can be ended).
    bool logged_in(const DnsClient& client) const;
    // Ends the client's redirected flow: true when it is gone.
    bool forget_flow(const DnsClient& client) const;
    void forward(int fd, const DnsClient& client, const DnsQuery& query, int64_t now_ms);
    void upstream_datagram();
    bool open_ipv4();
    void open_ipv6();
    bool open_upstream();

    CaptiveDnsConfig config_;
    OwnedFd ipv4_, ipv6_, upstream_;
    bool ipv6_tried_ = false;
    bool failure_logged_ = false;
    ForwardTable table_;
    ClientRates rates_;
    RouterAddressCache addresses_;
};

// Thread body: opens the server, trying again every 10 s while it cannot,
// then rounds for ever.
void captive_dns_thread(CaptiveDnsConfig config);
