// A UDP socket on a loopback address standing in for a RADIUS server or a
// stranger sending to the client.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "radius/radius.h"

// Binds one UDP socket on construction and keeps the bound address, so port() reports the real
// port even when 0 let the system choose; a failed bind is only recorded for bound().
class UdpPeer {
  public:
    // Port 0 picks a free one.
    explicit UdpPeer(const std::string& address, std::uint16_t port = 0)
        : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        local.sin_port = htons(port);
        bound_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t size = sizeof local;
        // Reads back the port the system picked when 0 was passed.
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &size);
        address_ = local;
    }

    bool bound() const { return bound_; }
    std::uint16_t port() const { return ntohs(address_.sin_port); }
    in_addr_t address() const { return address_.sin_addr.s_addr; }

    void send_to(std::uint16_t port, const void* data, std::size_t size,
                 const char* address = "127.0.0.1") const {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        inet_pton(AF_INET, address, &destination.sin_addr);
        destination.sin_port = htons(port);
        sendto(fd_.get(), data, size, 0, reinterpret_cast<sockaddr*>(&destination),
               sizeof destination);
    }

    // One datagram, or nothing within the time.
    std::optional<std::vector<unsigned char>> receive(int timeout_ms = 2000,
                                                      sockaddr_in* sender = nullptr) const {
        pollfd ready{fd_.get(), POLLIN, 0};
        // Anything but exactly one ready descriptor, time-out or error alike, gives no datagram.
        if (poll(&ready, 1, timeout_ms) != 1) return std::nullopt;
        // The buffer holds RADIUS_PACKET_SIZE bytes, so a longer datagram is cut to that size; the
        // vector is then shrunk to the length received.
        std::vector<unsigned char> data(RADIUS_PACKET_SIZE);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = recvfrom(fd_.get(), data.data(), data.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0) return std::nullopt;
        data.resize(std::size_t(got));
        if (sender != nullptr) *sender = from;
        return data;
    }

    // Drains the socket with zero waits and counts what was queued; the datagrams themselves are
    // discarded, which the accounting fixture uses to clear leftovers.
    int pending() const {
        int count = 0;
        while (receive(0)) ++count;
        return count;
    }

  private:
    SocketFd fd_;
    sockaddr_in address_{};
    bool bound_ = false;
};
