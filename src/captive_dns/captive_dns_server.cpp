/*
 * Runs the captive DNS server. captive_dns_thread retries open every 10 s until the IPv4 listener
 * and the connected upstream socket both exist, then calls round forever. Each round polls the
 * IPv4 listener, the optional IPv6 listener and the upstream socket. A client datagram goes
 * through captive_dns_answer and is dropped, answered from the address it was sent to, or
 * forwarded upstream under an id from table_. An upstream answer is matched back by that id, gets
 * the client's own id again, and leaves on the listener of the client's family. Logged-in IPv4
 * clients are rate-limited through rates_ and have their flow offered to config_.forget_flow
 * first.
 */
#include "captive_dns/captive_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "captive_dns/captive_answer.h"
#include "core/env.h"
#include "core/log.h"

namespace {

// Pause between failed open attempts.
constexpr unsigned REOPEN_WAIT_MS = 10000;
// poll timeout, so a round returns even when nothing arrives.
constexpr int ROUND_WAIT_MS = 1000;

// The control data of one packet-information message, either family.
constexpr size_t CONTROL_BYTES = CMSG_SPACE(sizeof(in6_pktinfo));

// Non-blocking and close-on-exec. When socket fails, the OwnedFd holds -1, which every caller
// checks.
OwnedFd udp_socket(int family) {
    return OwnedFd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

bool enable(int fd, int level, int option) {
    const int on = 1;
    return setsockopt(fd, level, option, &on, sizeof on) == 0;
}

// Takes the client's address and the query's destination and interface
// from a received message; false when the packet information is missing.
bool read_client(msghdr& message, bool ipv6, DnsClient& client) {
    client.ipv6 = ipv6;
    if (ipv6) {
        const auto* from = static_cast<const sockaddr_in6*>(message.msg_name);
        std::memcpy(client.address.data(), &from->sin6_addr, 16);
        client.port = ntohs(from->sin6_port);
    } else {
        const auto* from = static_cast<const sockaddr_in*>(message.msg_name);
        std::memcpy(client.address.data(), &from->sin_addr, 4);
        client.port = ntohs(from->sin_port);
    }
    // Walks the control messages for the packet information of the socket's family and returns at
    // the first match. An interface index of 0 counts as missing.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (ipv6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::memcpy(client.local.data(), &info.ipi6_addr, 16);
            client.ifindex = info.ipi6_ifindex;
            return client.ifindex != 0;
        }
        if (!ipv6 && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::memcpy(client.local.data(), &info.ipi_addr, 4);
            client.ifindex = static_cast<unsigned>(info.ipi_ifindex);
            return client.ifindex != 0;
        }
    }
    return false;
}

// One datagram of a client: its size (a datagram longer than the buffer
// fills it), none when nothing could be read.
std::optional<size_t> receive(int fd, bool ipv6, std::span<uint8_t> buffer, DnsClient& client) {
    // msg_name points here; sockaddr_in6 is large enough for either family.
    sockaddr_in6 from{};  // large enough for either family
    alignas(cmsghdr) std::array<uint8_t, CONTROL_BYTES> control{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t size = recvmsg(fd, &message, MSG_DONTWAIT);
    // A datagram without packet information is dropped, since its reply could not pick its source
    // address.
    if (size < 0 || !read_client(message, ipv6, client)) return std::nullopt;
    return static_cast<size_t>(size);
}

// Sends from the address the client's query was sent to, so that the
// redirection's reverse translation finds it.
void send_to(int fd, const DnsClient& client, std::span<const uint8_t> data) {
    sockaddr_in6 to6{};
    sockaddr_in to4{};
    // Sized for in6_pktinfo, the larger of the two; msg_controllen is then set to the family's own
    // size.
    alignas(cmsghdr) std::array<uint8_t, CONTROL_BYTES> control{};
    iovec part{const_cast<uint8_t*>(data.data()), data.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    cmsghdr* c = nullptr;
    if (client.ipv6) {
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(client.port);
        std::memcpy(&to6.sin6_addr, client.address.data(), 16);
        message.msg_name = &to6;
        message.msg_namelen = sizeof to6;
        message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        std::memcpy(&info.ipi6_addr, client.local.data(), 16);
        info.ipi6_ifindex = client.ifindex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
        to4.sin_family = AF_INET;
        to4.sin_port = htons(client.port);
        std::memcpy(&to4.sin_addr, client.address.data(), 4);
        message.msg_name = &to4;
        message.msg_namelen = sizeof to4;
        message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_spec_dst sets the IPv4 source address. ipi_ifindex stays 0, so the kernel chooses
        // the outgoing interface by routing.
        std::memcpy(&info.ipi_spec_dst, client.local.data(), 4);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // A lost reply is a lost datagram: the client asks again.
    (void)sendmsg(fd, &message, MSG_DONTWAIT);
}

}  // namespace

// -1 means nothing is owned.
OwnedFd::~OwnedFd() {
    if (fd_ >= 0) close(fd_);
}

// The self-move check keeps the descriptor from being closed out from under itself.
OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

CaptiveDnsServer::CaptiveDnsServer(CaptiveDnsConfig config) : config_(std::move(config)) {}

// IP_PKTINFO is enabled before bind so every received datagram carries its destination and
// interface. On any failure, the local OwnedFd closes the socket and ipv4_ stays empty.
bool CaptiveDnsServer::open_ipv4() {
    OwnedFd fd = udp_socket(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.port);
    if (fd.get() < 0 || inet_pton(AF_INET, config_.ipv4_address.c_str(), &address.sin_addr) != 1 ||
        !enable(fd.get(), IPPROTO_IP, IP_PKTINFO) ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    ipv4_ = std::move(fd);
    return true;
}

// ipv6_tried_ is set first, so open never retries IPv6 after one attempt. The port comes from
// port(), so when config_.port is 0 both families share the kernel-chosen IPv4 port.
void CaptiveDnsServer::open_ipv6() {
    ipv6_tried_ = true;
    if (config_.ipv6_address.empty()) return;
    OwnedFd fd = udp_socket(AF_INET6);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port());
    if (fd.get() < 0 ||
        inet_pton(AF_INET6, config_.ipv6_address.c_str(), &address.sin6_addr) != 1 ||
        !enable(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY) ||
        !enable(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO) ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, errno,
                    "Captive DNS server: no IPv6 socket, IPv4 alone");
        return;
    }
    ipv6_ = std::move(fd);
}

// connect lets send and recv run without addresses and makes the kernel deliver only datagrams
// from the upstream's address and port.
bool CaptiveDnsServer::open_upstream() {
    OwnedFd fd = udp_socket(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.upstream_port);
    if (fd.get() < 0 ||
        inet_pton(AF_INET, config_.upstream_address.c_str(), &address.sin_addr) != 1 ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    upstream_ = std::move(fd);
    return true;
}

bool CaptiveDnsServer::open() {
    // Whichever socket is already open is kept, and only the missing one is retried. The error is
    // logged once across all retries, with errno from the call that failed.
    if ((ipv4_.get() < 0 && !open_ipv4()) || (upstream_.get() < 0 && !open_upstream())) {
        if (!failure_logged_) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                        "Captive DNS server cannot listen on port %u; trying again",
                        static_cast<unsigned>(config_.port));
        }
        failure_logged_ = true;
        return false;
    }
    // IPv6 is opened only after the IPv4 bind succeeds, because it reuses that port.
    if (!ipv6_tried_) open_ipv6();
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Captive DNS server on port %u",
                static_cast<unsigned>(port()));
    return true;
}

// Returns 0 when the IPv4 socket is not bound or getsockname fails.
uint16_t CaptiveDnsServer::port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(ipv4_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

void CaptiveDnsServer::round(int wait_ms) {
    std::array<pollfd, 3> watched{};
    size_t count = 0;
    // Only open descriptors go into watched, and count tells poll how many. A poll error or
    // timeout ends the round with nothing done.
    for (int fd : {ipv4_.get(), ipv6_.get(), upstream_.get()}) {
        if (fd >= 0) watched[count++] = pollfd{fd, POLLIN, 0};
    }
    if (poll(watched.data(), count, wait_ms) <= 0) return;
    for (size_t i = 0; i < count; ++i) {
        // One datagram per ready socket per round; anything else queued waits for the next round.
        if (!(watched[i].revents & POLLIN)) continue;
        const int fd = watched[i].fd;
        if (fd == upstream_.get()) {
            upstream_datagram();
        } else {
            client_datagram(fd, fd == ipv6_.get());
        }
    }
}

void CaptiveDnsServer::client_datagram(int fd, bool ipv6) {
    // One byte more than a query may have: a longer datagram is told apart.
    std::array<uint8_t, DNS_QUERY_MAX_BYTES + 1> buffer;
    DnsClient client;
    const std::optional<size_t> size = receive(fd, ipv6, buffer, client);
    if (!size) return;
    const int64_t now_ms = env().monotonic_ms();
    // True only for IPv4 clients, and only when both the logged_in and forget_flow callbacks are
    // set.
    if (logged_in(client)) {
        // Each end of a flow is a request to the kernel: within the
        // client's rate, as forwarding is.
        if (!rates_.allow(client.address, now_ms)) return;
        // When config_.forget_flow returns true, the datagram gets no answer.
        if (forget_flow(client)) return;
    }
    const CaptiveDnsAnswer answer = captive_dns_answer(
        {buffer.data(), *size}, ipv6, config_.forwarded, addresses_.on(client.ifindex, now_ms));
    switch (answer.step) {
        case CaptiveDnsStep::drop:
            return;
        case CaptiveDnsStep::reply:
            send_to(fd, client, answer.reply.view());
            return;
        case CaptiveDnsStep::forward:
            forward(fd, client, answer.query, now_ms);
            return;
    }
}

bool CaptiveDnsServer::logged_in(const DnsClient& client) const {
    if (client.ipv6 || !config_.logged_in || !config_.forget_flow) return false;
    std::array<char, INET_ADDRSTRLEN> text{};
    // config_.logged_in receives the address in dotted text.
    return inet_ntop(AF_INET, client.address.data(), text.data(), text.size()) &&
           config_.logged_in(text.data());
}

bool CaptiveDnsServer::forget_flow(const DnsClient& client) const {
    // Describes the flow in the reply direction: from the local address and this server's port to
    // the client's address and port.
    UdpFlowReply flow;
    std::memcpy(flow.from.data(), client.local.data(), flow.from.size());
    flow.from_port = port();
    std::memcpy(flow.to.data(), client.address.data(), flow.to.size());
    flow.to_port = client.port;
    return config_.forget_flow(flow);
}

void CaptiveDnsServer::forward(int fd, const DnsClient& client, const DnsQuery& query,
                               int64_t now_ms) {
    std::optional<uint16_t> id;
    // Both the rate limit and the table must accept. table_.add stores the client with its query
    // id and hands back the upstream id, and either refusal answers REFUSED.
    if (rates_.allow(client.address, now_ms)) id = table_.add({client, query.id}, now_ms);
    if (!id) {
        send_to(fd, client, dns_reply(query, DnsRcode::refused).view());
        return;
    }
    const DnsPacket upstream = dns_forwarded_query(query, *id);
    // On a failed send, the table entry is taken back at once so it does not wait for an answer
    // that will never come, and the client gets SERVFAIL.
    if (send(upstream_.get(), upstream.bytes.data(), upstream.size, MSG_DONTWAIT) < 0) {
        table_.take(*id, now_ms);
        send_to(fd, client, dns_reply(query, DnsRcode::server_failure).view());
    }
}

void CaptiveDnsServer::upstream_datagram() {
    // One byte over the limit, so a longer answer fills the buffer and is dropped instead of
    // relayed cut short.
    std::array<uint8_t, DNS_FORWARD_PAYLOAD_MAX + 1> buffer;
    const ssize_t size = recv(upstream_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size <= 0 || static_cast<size_t>(size) > DNS_FORWARD_PAYLOAD_MAX) return;
    const std::span<uint8_t> answer(buffer.data(), static_cast<size_t>(size));
    const std::optional<uint16_t> id = dns_answer_id(answer);
    if (!id) return;
    // take removes the entry, so a second answer carrying the same id finds nothing and is
    // dropped.
    const std::optional<ForwardedQuery> query = table_.take(*id, env().monotonic_ms());
    if (!query) return;
    dns_set_id(answer, query->client_id);
    // The answer goes back on the listener of the client's family. If that socket is not open, it
    // is dropped.
    const int fd = query->client.ipv6 ? ipv6_.get() : ipv4_.get();
    if (fd >= 0) send_to(fd, query->client, answer);
}

// Never returns: opening is retried until it works, and then rounds run forever.
void captive_dns_thread(CaptiveDnsConfig config) {
    CaptiveDnsServer server(std::move(config));
    while (!server.open()) env().sleep_ms(REOPEN_WAIT_MS);
    for (;;) server.round(ROUND_WAIT_MS);
}
