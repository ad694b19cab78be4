/*
 * Wraps a non-blocking POSIX UDP socket bound to the wildcard address of one family at the
 * requested port. Two helpers convert addresses to and from sockaddr_storage. IPv6 is stored as
 * eight 16-bit groups split high byte first. IPv4 is four octets, whose placement in s_addr
 * depends on udplink_address_byte_order_reversed. Creation applies each option in turn, and any
 * failure logs, closes the handle and returns its own error code. Datagrams are read one at a time
 * or in recvmmsg batches. Both forms skip empty datagrams and other-family senders, and both
 * return 0 once the socket is empty.
 */
#include "udplink/udplink_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "udplink/udplink.h"

namespace {

// Returns the length that bind and sendto need. Any type other than IPv6 is encoded as IPv4. As an
// example, group 0x1234 becomes bytes 0x12 then 0x34.
socklen_t to_sockaddr(const udplink_address* address, sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof(*storage));
    if (address->type == UDPLINK_ADDRESS_IPV6) {
        auto* sa6 = reinterpret_cast<sockaddr_in6*>(storage);
        sa6->sin6_family = AF_INET6;
        for (int i = 0; i < 8; ++i) {
            sa6->sin6_addr.s6_addr[2 * i] = static_cast<uint8_t>(address->data.ipv6[i] >> 8);
            sa6->sin6_addr.s6_addr[2 * i + 1] = static_cast<uint8_t>(address->data.ipv6[i]);
        }
        sa6->sin6_port = htons(address->port);
        return sizeof(sockaddr_in6);
    }
    auto* sa4 = reinterpret_cast<sockaddr_in*>(storage);
    sa4->sin_family = AF_INET;
    auto* octets = reinterpret_cast<uint8_t*>(&sa4->sin_addr.s_addr);
    // Octets are kept in textual order and written back to front when the reversed flag is set;
    // for example, {a,b,c,d} lands in memory as d,c,b,a.
    bool reversed = udplink_address_byte_order_reversed();
    for (int i = 0; i < 4; ++i) octets[reversed ? 3 - i : i] = address->data.ipv4[i];
    sa4->sin_port = htons(address->port);
    return sizeof(sockaddr_in);
}

void from_sockaddr(const sockaddr_storage* storage, udplink_address* address) {
    // The address is zeroed first, so a family other than AF_INET or AF_INET6 leaves every field
    // zero. The receive functions filter by family before calling this.
    std::memset(address, 0, sizeof(*address));
    if (storage->ss_family == AF_INET6) {
        auto* sa6 = reinterpret_cast<const sockaddr_in6*>(storage);
        address->type = UDPLINK_ADDRESS_IPV6;
        for (int i = 0; i < 8; ++i) {
            address->data.ipv6[i] = static_cast<uint16_t>((sa6->sin6_addr.s6_addr[2 * i] << 8) |
                                                          sa6->sin6_addr.s6_addr[2 * i + 1]);
        }
        address->port = ntohs(sa6->sin6_port);
    } else if (storage->ss_family == AF_INET) {
        auto* sa4 = reinterpret_cast<const sockaddr_in*>(storage);
        address->type = UDPLINK_ADDRESS_IPV4;
        auto* octets = reinterpret_cast<const uint8_t*>(&sa4->sin_addr.s_addr);
        bool reversed = udplink_address_byte_order_reversed();
        for (int i = 0; i < 4; ++i) address->data.ipv4[i] = octets[reversed ? 3 - i : i];
        address->port = ntohs(sa4->sin_port);
    }
}

// destroy leaves handle at -1, so after any failure the socket reads as closed to every other
// function here.
int fail(udplink_socket* s, int code, const char* message) {
    udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "%s", message);
    udplink_socket_destroy(s);
    return code;
}

}  // namespace

int udplink_socket_create(udplink_socket* s, udplink_address* address, int send_buffer_size,
                          int receive_buffer_size) {
    udplink_assert(s);
    udplink_assert(address);
    udplink_assert(udplink_initialized());
    udplink_assert(address->type == UDPLINK_ADDRESS_IPV4 || address->type == UDPLINK_ADDRESS_IPV6);
    bool ipv6 = address->type == UDPLINK_ADDRESS_IPV6;

    s->address = *address;
    s->handle = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s->handle < 0) {
        // The handle is normalized to -1 so that fail's destroy call does not try to close it.
        s->handle = -1;
        return fail(s, UDPLINK_SOCKET_ERROR_CREATE_FAILED, "error: failed to create socket\n");
    }
    int yes = 1;
    // IPV6_V6ONLY keeps IPv4 traffic off the IPv6 socket, leaving it to the separate IPv4 socket
    // the server also opens.
    if (ipv6 && setsockopt(s->handle, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes)) != 0) {
        return fail(s, UDPLINK_SOCKET_ERROR_SOCKOPT_IPV6_ONLY_FAILED,
                    "error: failed to set socket ipv6 only\n");
    }
    if (setsockopt(s->handle, SOL_SOCKET, SO_SNDBUF, &send_buffer_size, sizeof(int)) != 0) {
        return fail(s, UDPLINK_SOCKET_ERROR_SOCKOPT_SNDBUF_FAILED,
                    "error: failed to set socket send buffer size\n");
    }
    if (setsockopt(s->handle, SOL_SOCKET, SO_RCVBUF, &receive_buffer_size, sizeof(int)) != 0) {
        return fail(s, UDPLINK_SOCKET_ERROR_SOCKOPT_RCVBUF_FAILED,
                    "error: failed to set socket receive buffer size\n");
    }

    // The copy keeps the type and port but zeroes the host bytes, so the bind covers all local
    // addresses of that family. The host part survives only in s->address.
    udplink_address any = *address;
    std::memset(&any.data, 0, sizeof(any.data));
    sockaddr_storage bind_address;
    socklen_t bind_length = to_sockaddr(&any, &bind_address);
    if (::bind(s->handle, reinterpret_cast<sockaddr*>(&bind_address), bind_length) != 0) {
        return fail(
            s, ipv6 ? UDPLINK_SOCKET_ERROR_BIND_IPV6_FAILED : UDPLINK_SOCKET_ERROR_BIND_IPV4_FAILED,
            ipv6 ? "error: failed to bind socket (ipv6)\n"
                 : "error: failed to bind socket (ipv4)\n");
    }
    // Port 0 lets the kernel choose a port. The chosen port is read back into both s->address and
    // the caller's address so the caller learns it.
    if (address->port == 0) {
        sockaddr_storage bound;
        socklen_t length = sizeof(bound);
        if (getsockname(s->handle, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            return fail(s,
                        ipv6 ? UDPLINK_SOCKET_ERROR_GET_SOCKNAME_IPV6_FAILED
                             : UDPLINK_SOCKET_ERROR_GET_SOCKNAME_IPV4_FAILED,
                        ipv6 ? "error: failed to get socket port (ipv6)\n"
                             : "error: failed to get socket port (ipv4)\n");
        }
        udplink_address actual;
        from_sockaddr(&bound, &actual);
        s->address.port = actual.port;
        address->port = actual.port;
    }
    // Non-blocking mode makes the receive loops return when the socket is empty instead of
    // waiting.
    int flags = fcntl(s->handle, F_GETFL, 0);
    if (flags < 0 || fcntl(s->handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(s, UDPLINK_SOCKET_ERROR_SET_NON_BLOCKING_FAILED,
                    "error: failed to make socket non-blocking\n");
    }
    return UDPLINK_SOCKET_ERROR_NONE;
}

// Calling this twice is harmless, because the second call sees handle -1.
void udplink_socket_destroy(udplink_socket* s) {
    udplink_assert(s);
    if (s->handle >= 0) ::close(s->handle);
    s->handle = -1;
}

void udplink_socket_send_packet(udplink_socket* s, const udplink_address* to,
                                const void* packet_data, int packet_bytes) {
    udplink_assert(s);
    // Sending requires the destination's family to match the socket. For example, an IPv6
    // destination given to the IPv4 socket is refused here.
    if (!udplink_check(s->handle >= 0) || !udplink_check(to) ||
        !udplink_check(to->type == s->address.type) || !udplink_check(packet_data) ||
        !udplink_check(packet_bytes > 0)) {
        return;
    }
    sockaddr_storage destination;
    socklen_t length = to_sockaddr(to, &destination);
    ::sendto(s->handle, packet_data, static_cast<size_t>(packet_bytes), 0,
             reinterpret_cast<sockaddr*>(&destination), length);
}

int udplink_socket_receive_packet(udplink_socket* s, udplink_address* from, void* packet_data,
                                  int max_packet_size) {
    udplink_assert(s);
    if (!udplink_check(from) || !udplink_check(packet_data) ||
        !udplink_check(max_packet_size > 0)) {
        return 0;
    }
    if (s->handle < 0) return 0;
    int family = s->address.type == UDPLINK_ADDRESS_IPV6 ? AF_INET6 : AF_INET;
    // Empty datagrams and other families are skipped so that they cannot end
    // a drain loop early; each call consumes one datagram, so this ends.
    for (;;) {
        sockaddr_storage sender;
        socklen_t length = sizeof(sender);
        ssize_t result = ::recvfrom(s->handle, packet_data, static_cast<size_t>(max_packet_size), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &length);
        if (result < 0) {
            // An interrupted call is retried. EAGAIN or EWOULDBLOCK means the socket is empty and
            // returns 0 quietly. Any other error is logged, then 0 is returned.
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: recvfrom failed with error %d\n",
                               errno);
            }
            return 0;
        }
        if (result == 0 || sender.ss_family != family) continue;
        from_sockaddr(&sender, from);
        return static_cast<int>(result);
    }
}

// Datagram i is received at packet_data plus i times packet_stride. On return, rows 0 to count-1
// hold only kept datagrams, with matching from and packet_bytes entries.
int udplink_socket_receive_packets(udplink_socket* s, udplink_address* from, uint8_t* packet_data,
                                   int packet_stride, int* packet_bytes, int max_packets,
                                   int* maybe_more) {
    udplink_assert(s && maybe_more);
    *maybe_more = 0;
    if (!udplink_check(from && packet_data && packet_bytes) || !udplink_check(packet_stride > 0) ||
        !udplink_check(max_packets > 0 && max_packets <= UDPLINK_SOCKET_MAX_BATCH)) {
        return 0;
    }
    if (s->handle < 0) return 0;
    int family = s->address.type == UDPLINK_ADDRESS_IPV6 ? AF_INET6 : AF_INET;
    mmsghdr messages[UDPLINK_SOCKET_MAX_BATCH];
    iovec vectors[UDPLINK_SOCKET_MAX_BATCH];
    sockaddr_storage senders[UDPLINK_SOCKET_MAX_BATCH];
    // Junk datagrams (empty, other family) are skipped; each call consumes
    // them, so this ends when the socket is empty.
    for (;;) {
        // The headers are rebuilt on every pass because recvmmsg overwrites msg_len and
        // msg_namelen in each one.
        std::memset(messages, 0, sizeof(mmsghdr) * static_cast<size_t>(max_packets));
        for (int i = 0; i < max_packets; ++i) {
            vectors[i].iov_base = packet_data + static_cast<size_t>(i) * packet_stride;
            vectors[i].iov_len = static_cast<size_t>(packet_stride);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        }
        int received = ::recvmmsg(s->handle, messages, static_cast<unsigned>(max_packets),
                                  MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: recvfrom failed with error %d\n",
                               errno);
            }
            return 0;
        }
        // Kept datagrams are moved down to close the gaps. In a batch of 4 where entry 1 is empty,
        // entry 2 is copied to row 1 and entry 3 to row 2, giving kept 3.
        int kept = 0;
        for (int i = 0; i < received; ++i) {
            if (messages[i].msg_len == 0 || senders[i].ss_family != family) continue;
            if (kept != i) {
                std::memcpy(packet_data + static_cast<size_t>(kept) * packet_stride,
                            packet_data + static_cast<size_t>(i) * packet_stride,
                            messages[i].msg_len);
            }
            from_sockaddr(&senders[i], &from[kept]);
            packet_bytes[kept] = static_cast<int>(messages[i].msg_len);
            ++kept;
        }
        *maybe_more = received == max_packets;
        // The loop runs again only when a full batch held nothing but skipped datagrams, so a
        // return of 0 means the socket is empty.
        if (kept > 0 || !*maybe_more) return kept;
    }
}
