// A datagram a client sends the captive DNS server, over either family:
// whatever it holds, the reply is a well-formed answer to it, and only a
// garden name goes on, in a query made anew that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "captive_dns/captive_answer.h"

namespace {

bool garden(std::string_view name) {
    return name == "garden.test" || name.ends_with(".garden.test");
}

const RouterAddresses ROUTER{{{10, 200, 0, 1}},
                             {{0x20, 0x01, 0x0d, 0xb8, 0, 0x10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}}};

void check_reply(std::span<const uint8_t> datagram, const DnsPacket& reply, bool over_ipv6) {
    const std::span<const uint8_t> bytes = reply.view();
    if (bytes.size() < DNS_HEADER_BYTES || bytes.size() > DNS_BUILT_MAX_BYTES) abort();
    if (bytes[0] != datagram[0] || bytes[1] != datagram[1] || !(bytes[2] & 0x80)) abort();
    const unsigned answers = bytes[6] << 8 | bytes[7];
    if (answers > 1) abort();
    // Only an IPv4 query of the right size and form gets an address.
    if (answers == 1 && (over_ipv6 || datagram.size() > DNS_QUERY_MAX_BYTES || (bytes[3] & 0x0F)))
        abort();
}

void check_forward(const CaptiveDnsAnswer& answer) {
    if (!answer.query.name || !garden(*answer.query.name)) abort();
    const DnsPacket forwarded = dns_forwarded_query(answer.query, 0x5a5a);
    const DnsQuery again = dns_query_read(forwarded.view());
    if (again.fault != DnsQueryFault::none || again.name != answer.query.name ||
        again.type != answer.query.type || again.id != 0x5a5a) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    for (bool over_ipv6 : {false, true}) {
        const CaptiveDnsAnswer answer = captive_dns_answer(datagram, over_ipv6, garden, ROUTER);
        switch (answer.step) {
            case CaptiveDnsStep::drop:
                break;
            case CaptiveDnsStep::reply:
                check_reply(datagram, answer.reply, over_ipv6);
                break;
            case CaptiveDnsStep::forward:
                check_forward(answer);
                break;
        }
    }
    return 0;
}
