/*
 * Builds a ctnetlink delete request for a UDP flow named by its reply tuple, sends it on a new
 * netlink socket for each call, and waits briefly for the kernel's acknowledgement. The helpers
 * append native-order structs and nested attributes. open_attribute reserves a header, and
 * close_attribute patches its length once the content is written, then pads to NLA_ALIGN. The
 * message length in the nlmsghdr is patched the same way once everything is appended.
 */
#include "captive_dns/conntrack_forget.h"

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int ANSWER_WAIT_MS = 200;

// Copies the value's bytes in host order. Netlink headers and attribute lengths are host order, so
// ports are converted to network order before they get here.
template <typename T>
void append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// An attribute whose content follows it: its length is set by `close`.
size_t open_attribute(std::vector<uint8_t>& bytes, uint16_t type) {
    const size_t at = bytes.size();
    append(bytes, nlattr{0, type});
    return at;
}

// The length counts the attribute's header and content but not the padding added after it. For a
// nested attribute it covers the children along with their own padding.
void close_attribute(std::vector<uint8_t>& bytes, size_t at) {
    const auto length = static_cast<uint16_t>(bytes.size() - at);
    std::memcpy(bytes.data() + at, &length, sizeof length);
    bytes.resize(NLA_ALIGN(bytes.size()));
}

template <typename T>
void attribute(std::vector<uint8_t>& bytes, uint16_t type, const T& value) {
    const size_t at = open_attribute(bytes, type);
    append(bytes, value);
    close_attribute(bytes, at);
}

// The reply tuple as the kernel takes it: the addresses as four raw bytes each, the protocol
// number as UDP, and the ports in network order.
void address_pair(std::vector<uint8_t>& bytes, const UdpFlowReply& flow) {
    const size_t ip = open_attribute(bytes, CTA_TUPLE_IP | NLA_F_NESTED);
    attribute(bytes, CTA_IP_V4_SRC, flow.from);
    attribute(bytes, CTA_IP_V4_DST, flow.to);
    close_attribute(bytes, ip);
    const size_t proto = open_attribute(bytes, CTA_TUPLE_PROTO | NLA_F_NESTED);
    attribute(bytes, CTA_PROTO_NUM, static_cast<uint8_t>(IPPROTO_UDP));
    attribute(bytes, CTA_PROTO_SRC_PORT, htons(flow.from_port));
    attribute(bytes, CTA_PROTO_DST_PORT, htons(flow.to_port));
    close_attribute(bytes, proto);
}

}  // namespace

std::vector<uint8_t> conntrack_delete_request(const UdpFlowReply& flow, uint32_t sequence) {
    std::vector<uint8_t> bytes;
    nlmsghdr header{};
    // The subsystem goes in the high byte and the message in the low byte; together they select
    // ctnetlink's delete.
    header.nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header.nlmsg_seq = sequence;
    append(bytes, header);
    // The family is AF_INET to match the IPv4 tuple; the resource id is 0.
    append(bytes, nfgenmsg{AF_INET, NFNETLINK_V0, htons(0)});
    const size_t tuple = open_attribute(bytes, CTA_TUPLE_REPLY | NLA_F_NESTED);
    address_pair(bytes, flow);
    close_attribute(bytes, tuple);
    const auto length = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    return bytes;
}

bool conntrack_forget(const UdpFlowReply& flow) {
    // One counter is shared by every call, so each request carries a new sequence number that its
    // answer is matched against.
    static std::atomic<uint32_t> sequence{1};
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0) return false;
    // Without its time limit the wait could hold the server's thread.
    const timeval wait{0, ANSWER_WAIT_MS * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        close(fd);
        return false;
    }
    const uint32_t sent_sequence = sequence++;
    const std::vector<uint8_t> request = conntrack_delete_request(flow, sent_sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool forgotten = false;
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(request.size())) {
        // Aligned so that netlink headers can be copied out of it; only the header and the
        // nlmsgerr after it are read.
        alignas(nlmsghdr) uint8_t answer[256];
        // SO_RCVTIMEO makes this return after ANSWER_WAIT_MS; a timeout, a failed read or a short
        // read all leave forgotten false.
        const ssize_t size = recv(fd, answer, sizeof answer, 0);
        nlmsghdr header{};
        nlmsgerr error{};
        if (size >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof error))) {
            std::memcpy(&header, answer, sizeof header);
            std::memcpy(&error, answer + NLMSG_HDRLEN, sizeof error);
            // The kernel acknowledges with NLMSG_ERROR and an error of 0 on success. A negative
            // errno, such as for a flow that is not tracked, gives false.
            forgotten = header.nlmsg_type == NLMSG_ERROR && header.nlmsg_seq == sent_sequence &&
                        error.error == 0;
        }
    }
    close(fd);
    return forgotten;
}
