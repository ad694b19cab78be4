// The DNS messages of the captive DNS server: reading one query a client
// sent, and building the few messages the server sends (its own answers and
// errors, the query it forwards to the router's DNS server). Pure functions
// over bytes; the datagram is hostile: every count and length in it is
// checked against its end, and a name that points elsewhere in the message
// (compression) is refused in a query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr uint16_t DNS_TYPE_A = 1;
inline constexpr uint16_t DNS_TYPE_AAAA = 28;
inline constexpr uint16_t DNS_TYPE_OPT = 41;
inline constexpr uint16_t DNS_CLASS_IN = 1;

inline constexpr size_t DNS_HEADER_BYTES = 12;
// A name in its wire form, length bytes and the closing zero included.
inline constexpr size_t DNS_NAME_MAX_BYTES = 255;
// A query is never longer: one question of the longest name and an OPT
// record fit many times over. The server also takes no more from a client.
inline constexpr size_t DNS_QUERY_MAX_BYTES = 512;
// The most a forwarded query asks the router's DNS server to answer in.
inline constexpr uint16_t DNS_FORWARD_PAYLOAD_MAX = 1232;

enum class DnsRcode : uint16_t {
    no_error = 0,
    format_error = 1,
    server_failure = 2,
    not_implemented = 4,
    refused = 5,
    bad_version = 16,  // extended: only in a reply with an OPT record
};

// Every message built here fits: a header, the one question, one answer
// of an IPv6 address and an OPT record.
inline constexpr size_t DNS_BUILT_MAX_BYTES = DNS_QUERY_MAX_BYTES;

struct DnsPacket {
    std::array<uint8_t, DNS_BUILT_MAX_BYTES> bytes{};
    size_t size = 0;

    std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

enum class DnsQueryFault {
    none,
    ignored,          // no query at all (too short for a header, or an answer): no reply
    format,           // FORMERR
    not_implemented,  // an opcode other than QUERY
    bad_version,      // an EDNS version other than 0
};

struct DnsQuery {
    DnsQueryFault fault = DnsQueryFault::ignored;
    uint16_t id = 0;
    uint16_t flags = 0;  // the header's flags as sent
    // Read when the fault is none or bad_version.
    bool question_read = false;
    std::array<uint8_t, DNS_NAME_MAX_BYTES> name_wire{};  // the name as sent
    size_t name_size = 0;
    // The name in lower case, labels joined by "."; "" for the root. Set
    // only when every label holds letters, digits and '-' alone, so that the
    // text says exactly which name it is.
    std::optional<std::string> name;
    uint16_t type = 0;
    uint16_t klass = 0;
    std::optional<uint16_t> edns_payload;  // the client sent an OPT record: what it takes
};

// Reads a datagram a client sent. Anything but one question (with at most
// an OPT record besides, nothing after it) of at most DNS_QUERY_MAX_BYTES is
// a fault.
DnsQuery dns_query_read(std::span<const uint8_t> datagram);

// The reply to a query: the rcode, its question when it was read, and an
// answer for it when the address has 4 (A) or 16 (AAAA) bytes, with this
// lifetime. An OPT record when the query had one. Our own data: the answer
// is authoritative, errors are not.
DnsPacket dns_reply(const DnsQuery& query, DnsRcode rcode, std::span<const uint8_t> address = {},
                    uint32_t ttl_seconds = 0);

// The query for the router's DNS server, made anew from a read query's
// question: this id, recursion desired, an OPT record only when the client
// sent one (its payload size kept within 512 and DNS_FORWARD_PAYLOAD_MAX,
// no options). Nothing else of the client's datagram goes on.
DnsPacket dns_forwarded_query(const DnsQuery& query, uint16_t id);

// The id of a DNS answer (the QR bit set); none for anything else.
std::optional<uint16_t> dns_answer_id(std::span<const uint8_t> datagram);

// Writes the id into a message of at least a header.
void dns_set_id(std::span<uint8_t> message, uint16_t id);
