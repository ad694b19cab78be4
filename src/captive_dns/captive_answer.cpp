/*
 * Turns one client datagram into a CaptiveDnsAnswer by reading the query and then testing, in a
 * fixed order, whether it is no query at all, malformed, of a class other than IN, a forwarded
 * name, or asked over IPv6, and otherwise answering with the router's address. The order matters:
 * a forwarded name is forwarded even over IPv6, while a malformed query or a foreign class gets
 * its error before the name is looked at.
 */
#include "captive_dns/captive_answer.h"

namespace {

// Only format and the two faults named below reach a reply through this mapping; ignored is
// dropped and none is answered normally by the caller, so both just fall to format_error.
DnsRcode rcode_of(DnsQueryFault fault) {
    switch (fault) {
        case DnsQueryFault::not_implemented:
            return DnsRcode::not_implemented;
        case DnsQueryFault::bad_version:
            return DnsRcode::bad_version;
        case DnsQueryFault::none:
        case DnsQueryFault::ignored:
        case DnsQueryFault::format:
            break;
    }
    return DnsRcode::format_error;
}

// The router's address of the query's type, empty when it has none.
std::span<const uint8_t> address_for(const DnsQuery& query, const RouterAddresses& router) {
    // An empty span makes dns_reply answer with no data, e.g. an AAAA query when the router has no
    // IPv6 address.
    if (query.type == DNS_TYPE_A && router.ipv4) return *router.ipv4;
    if (query.type == DNS_TYPE_AAAA && router.ipv6) return *router.ipv6;
    return {};
}

}  // namespace

CaptiveDnsAnswer captive_dns_answer(std::span<const uint8_t> datagram, bool over_ipv6,
                                    const std::function<bool(std::string_view)>& forwarded,
                                    const RouterAddresses& router) {
    CaptiveDnsAnswer answer;
    answer.query = dns_query_read(datagram);
    const DnsQuery& query = answer.query;
    // step keeps its default, drop, so nothing is sent back.
    if (query.fault == DnsQueryFault::ignored) return answer;
    answer.step = CaptiveDnsStep::reply;
    if (query.fault != DnsQueryFault::none) {
        answer.reply = dns_reply(query, rcode_of(query.fault));
    } else if (query.klass != DNS_CLASS_IN) {
        answer.reply = dns_reply(query, DnsRcode::refused);
    } else if (query.name && forwarded(*query.name)) {
        answer.step = CaptiveDnsStep::forward;
    } else if (over_ipv6) {
        answer.reply = dns_reply(query, DnsRcode::refused);
    } else {
        answer.reply = dns_reply(query, DnsRcode::no_error, address_for(query, router),
                                 CAPTIVE_DNS_TTL_SECONDS);
    }
    return answer;
}
