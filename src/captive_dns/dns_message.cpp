/*
 * Parses one client query, and writes the server's replies and forwarded queries, in DNS wire
 * format. dns_query_read reads the header, then the single question through read_name, then an
 * optional OPT record through read_opt, and records a fault for anything it refuses. The builders
 * write through a Writer into a fixed DnsPacket, reusing the query's wire name and some of its
 * flags. Every field is big-endian, read by read16 and written by Writer's u16 and u32.
 */
#include "captive_dns/dns_message.h"

#include <algorithm>

namespace {

constexpr uint16_t FLAG_QR = 0x8000;
constexpr uint16_t OPCODE_MASK = 0x7800;
constexpr uint16_t FLAG_AA = 0x0400;
constexpr uint16_t FLAG_RD = 0x0100;
constexpr uint16_t FLAG_RA = 0x0080;
constexpr uint16_t FLAG_CD = 0x0010;
// The top two bits of a length byte: 00 marks a plain label, and 11 marks a compression pointer.
constexpr uint8_t LABEL_TYPE_MASK = 0xC0;
// What a client is told it may send the server (its receive buffer).
constexpr uint16_t OWN_PAYLOAD = DNS_QUERY_MAX_BYTES;
// The classic UDP size; a forwarded query never advertises less than this.
constexpr uint16_t PLAIN_PAYLOAD = 512;

// The caller must already have checked that at + 1 lies within the span.
uint16_t read16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Appends to a packet whose capacity every message of this file stays
// within (DNS_BUILT_MAX_BYTES).
class Writer {
  public:
    // The size is reset to 0, so a packet is always written from its header onward.
    explicit Writer(DnsPacket& packet) : packet_(packet) { packet_.size = 0; }
    void u8(uint8_t value) { packet_.bytes[packet_.size++] = value; }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value >> 8));
        u8(static_cast<uint8_t>(value));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value >> 16));
        u16(static_cast<uint16_t>(value));
    }
    void bytes(std::span<const uint8_t> data) {
        std::copy(data.begin(), data.end(), packet_.bytes.begin() + packet_.size);
        packet_.size += data.size();
    }

  private:
    DnsPacket& packet_;
};

// The name is copied in the wire form the client sent, case included, so the reply's question
// matches the query byte for byte.
void write_question(Writer& out, const DnsQuery& query) {
    out.bytes({query.name_wire.data(), query.name_size});
    out.u16(query.type);
    out.u16(query.klass);
}

// An OPT record: the root name, the payload size as its class, the upper
// bits of the rcode, version 0, no flags and no options.
void write_opt(Writer& out, uint16_t payload, uint8_t extended_rcode) {
    // The root name is a single zero byte.
    out.u8(0);
    out.u16(DNS_TYPE_OPT);
    out.u16(payload);
    // An OPT record's 32-bit TTL field holds the extended rcode in its top byte, then the version
    // and the flags, here all 0.
    out.u32(static_cast<uint32_t>(extended_rcode) << 24);
    // RDLENGTH 0 means the record carries no options.
    out.u16(0);
}

bool plain_label_byte(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The question's name from offset 12: its wire form and, for a plain name,
// its text. The offset after it; none when it is malformed.
std::optional<size_t> read_name(std::span<const uint8_t> datagram, DnsQuery& query) {
    size_t at = DNS_HEADER_BYTES;
    std::string text;
    bool plain = true;
    for (;;) {
        if (at >= datagram.size()) return std::nullopt;
        const uint8_t length = datagram[at];
        // Compression pointers and the label types that never caught on.
        if (length & LABEL_TYPE_MASK) return std::nullopt;
        const size_t end = at + 1 + length;
        // end - 12 is the wire length so far, and a non-root label still needs the closing zero
        // after it, hence the + 1. Example: a single 63-byte label gives end - 12 = 64, plus 1 =
        // 65, within 255.
        if (end - DNS_HEADER_BYTES + (length ? 1 : 0) > DNS_NAME_MAX_BYTES) return std::nullopt;
        if (length == 0) {
            at = end;
            break;
        }
        // A label's bytes must lie inside the datagram. The root byte needs no such check because
        // at < size was checked above.
        if (end > datagram.size()) return std::nullopt;
        if (!text.empty()) text += '.';
        for (size_t i = at + 1; i < end; ++i) {
            const uint8_t c = datagram[i];
            plain = plain && plain_label_byte(c);
            // Letters are lowered as they are copied. The text is kept only while plain stays
            // true, because a dot or any other byte inside a label would make the text ambiguous.
            text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        at = end;
    }
    // The size counts the closing zero byte.
    query.name_size = at - DNS_HEADER_BYTES;
    std::copy(datagram.begin() + DNS_HEADER_BYTES, datagram.begin() + static_cast<long>(at),
              query.name_wire.begin());
    if (plain) query.name = text;
    return at;
}

// The one record the additional section may hold: an OPT record. The
// offset after it; none when it is malformed or of another type.
std::optional<size_t> read_opt(std::span<const uint8_t> datagram, size_t at, DnsQuery& query) {
    // Root name, type, payload, extended rcode, version, flags, length.
    constexpr size_t FIXED = 1 + 2 + 2 + 1 + 1 + 2 + 2;
    // The subtraction cannot wrap, because the caller has already checked that at is within the
    // datagram.
    if (datagram.size() - at < FIXED || datagram[at] != 0) return std::nullopt;
    if (read16(datagram, at + 1) != DNS_TYPE_OPT) return std::nullopt;
    const uint16_t payload = read16(datagram, at + 3);
    const uint8_t version = datagram[at + 6];
    // The record's RDLENGTH; the options it covers are skipped, not parsed.
    const size_t options = read16(datagram, at + 9);
    if (datagram.size() - at - FIXED < options) return std::nullopt;
    query.edns_payload = payload;
    // A bad version keeps the payload, so the BADVERS reply still carries an OPT record.
    if (version != 0) query.fault = DnsQueryFault::bad_version;
    return at + FIXED + options;
}

}  // namespace

DnsQuery dns_query_read(std::span<const uint8_t> datagram) {
    DnsQuery query;
    // Under 12 bytes there is no message: the fault stays ignored and no reply goes out.
    if (datagram.size() < DNS_HEADER_BYTES) return query;
    query.id = read16(datagram, 0);
    query.flags = read16(datagram, 2);
    // An answer (QR set) also keeps the fault ignored.
    if (query.flags & FLAG_QR) return query;
    // From here on the header has been read, so a refusal becomes FORMERR unless a later check
    // narrows it.
    query.fault = DnsQueryFault::format;
    if (query.flags & OPCODE_MASK) {
        query.fault = DnsQueryFault::not_implemented;
        return query;
    }
    const uint16_t questions = read16(datagram, 4);
    const uint16_t answers = read16(datagram, 6);
    const uint16_t authorities = read16(datagram, 8);
    const uint16_t additionals = read16(datagram, 10);
    // A datagram that is too long is refused before its name is read.
    if (datagram.size() > DNS_QUERY_MAX_BYTES || questions != 1 || answers != 0 ||
        authorities != 0 || additionals > 1) {
        return query;
    }
    std::optional<size_t> at = read_name(datagram, query);
    // The type and the class need 4 bytes after the name.
    if (!at || datagram.size() - *at < 4) return query;
    query.type = read16(datagram, *at);
    query.klass = read16(datagram, *at + 2);
    query.question_read = true;
    *at += 4;
    // The question is good. read_opt may still set bad_version, and that fault survives only if
    // the datagram ends exactly after the OPT record.
    query.fault = DnsQueryFault::none;
    if (additionals == 1) at = read_opt(datagram, *at, query);
    if (!at || *at != datagram.size()) {
        query.fault = DnsQueryFault::format;
        // A FORMERR reply then carries no OPT record.
        query.edns_payload.reset();
    }
    return query;
}

DnsPacket dns_reply(const DnsQuery& query, DnsRcode rcode, std::span<const uint8_t> address,
                    uint32_t ttl_seconds) {
    // An answer record is written only for NOERROR with a read question and an address of 4 or 16
    // bytes. Any other NOERROR reply goes back with an empty answer section.
    const bool answered = rcode == DnsRcode::no_error && query.question_read &&
                          (address.size() == 4 || address.size() == 16);
    const auto code = static_cast<uint16_t>(rcode);
    // The opcode, RD and CD are echoed from the query, and RA is always set.
    uint16_t flags = FLAG_QR | FLAG_RA | (query.flags & (OPCODE_MASK | FLAG_RD | FLAG_CD));
    if (rcode == DnsRcode::no_error) flags |= FLAG_AA;
    DnsPacket packet;
    Writer out(packet);
    out.u16(query.id);
    // Only the low 4 bits of the rcode fit in the header. Example: bad_version (16) puts 0 here
    // and 1 in the OPT record's extended rcode, through code >> 4 below.
    out.u16(static_cast<uint16_t>(flags | (code & 0x0F)));
    // Without a read question every section count is 0 except the OPT count, so the reply is just
    // a header and possibly an OPT record.
    out.u16(query.question_read ? 1 : 0);
    out.u16(answered ? 1 : 0);
    out.u16(0);
    out.u16(query.edns_payload ? 1 : 0);
    if (query.question_read) write_question(out, query);
    if (answered) {
        // A compression pointer to offset 12, where the question's name begins.
        out.u16(0xC000 | DNS_HEADER_BYTES);  // the question's name
        out.u16(address.size() == 4 ? DNS_TYPE_A : DNS_TYPE_AAAA);
        out.u16(DNS_CLASS_IN);
        out.u32(ttl_seconds);
        out.u16(static_cast<uint16_t>(address.size()));
        out.bytes(address);
    }
    // The OPT record advertises the server's own payload size, not the client's.
    if (query.edns_payload) write_opt(out, OWN_PAYLOAD, static_cast<uint8_t>(code >> 4));
    return packet;
}

DnsPacket dns_forwarded_query(const DnsQuery& query, uint16_t id) {
    DnsPacket packet;
    Writer out(packet);
    out.u16(id);
    // Only RD and the client's CD are set; the id is the one the caller passes in.
    out.u16(FLAG_RD | (query.flags & FLAG_CD));
    out.u16(1);
    out.u16(0);
    out.u16(0);
    out.u16(query.edns_payload ? 1 : 0);
    write_question(out, query);
    if (query.edns_payload) {
        // Example: a client advertising 4096 is forwarded as 1232, and one advertising 100 as 512.
        write_opt(out, std::clamp(*query.edns_payload, PLAIN_PAYLOAD, DNS_FORWARD_PAYLOAD_MAX), 0);
    }
    return packet;
}

std::optional<uint16_t> dns_answer_id(std::span<const uint8_t> datagram) {
    // Only the header's length and the QR bit are checked.
    if (datagram.size() < DNS_HEADER_BYTES || !(read16(datagram, 2) & FLAG_QR)) return std::nullopt;
    return read16(datagram, 0);
}

// The id is written big-endian into the first two bytes, so the span must hold at least 2.
void dns_set_id(std::span<uint8_t> message, uint16_t id) {
    message[0] = static_cast<uint8_t>(id >> 8);
    message[1] = static_cast<uint8_t>(id);
}
