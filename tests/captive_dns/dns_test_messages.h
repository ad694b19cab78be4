// DNS messages as a client writes them and a reply read back, written here
// apart from the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A name's wire form from dotted text ("" is the root).
inline Bytes wire_name(const std::string& name) {
    Bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start),
                   name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

struct QuerySpec {
    uint16_t id = 0x1234;
    uint16_t flags = 0x0100;  // RD
    Bytes name = wire_name("example.com");
    uint16_t type = 1;
    uint16_t klass = 1;
    uint16_t questions = 1;
    std::optional<uint16_t> opt_payload;  // an OPT record with this payload size
    uint8_t opt_version = 0;
    Bytes opt_options;
};

inline Bytes query_bytes(const QuerySpec& spec) {
    Bytes out;
    put16(out, spec.id);
    put16(out, spec.flags);
    put16(out, spec.questions);
    put16(out, 0);
    put16(out, 0);
    put16(out, spec.opt_payload ? 1 : 0);
    out.insert(out.end(), spec.name.begin(), spec.name.end());
    put16(out, spec.type);
    put16(out, spec.klass);
    if (spec.opt_payload) {
        out.push_back(0);
        put16(out, 41);
        put16(out, *spec.opt_payload);
        out.push_back(0);
        out.push_back(spec.opt_version);
        put16(out, 0);
        put16(out, static_cast<unsigned>(spec.opt_options.size()));
        out.insert(out.end(), spec.opt_options.begin(), spec.opt_options.end());
    }
    return out;
}

// A reply of one question with at most one answer (whose name is a
// pointer) and an OPT record, as the server writes them.
struct Reply {
    uint16_t id = 0;
    uint16_t flags = 0;
    unsigned rcode = 0;  // with the OPT record's upper bits
    unsigned questions = 0, answers = 0, authorities = 0, additionals = 0;
    Bytes question;  // name, type and class as they stand in the reply
    uint16_t answer_type = 0;
    uint32_t ttl = 0;
    Bytes data;
    std::optional<uint16_t> opt_payload;
    bool well_formed = false;
};

inline unsigned get16(const Bytes& in, size_t at) { return in[at] << 8 | in[at + 1]; }

inline Reply read_reply(const Bytes& in) {
    Reply reply;
    if (in.size() < 12) return reply;
    reply.id = static_cast<uint16_t>(get16(in, 0));
    reply.flags = static_cast<uint16_t>(get16(in, 2));
    reply.rcode = reply.flags & 0x0F;
    reply.questions = get16(in, 4);
    reply.answers = get16(in, 6);
    reply.authorities = get16(in, 8);
    reply.additionals = get16(in, 10);
    size_t at = 12;
    if (reply.questions == 1) {
        while (at < in.size() && in[at] != 0) at += in[at] + 1u;
        at += 5;
        if (at > in.size()) return reply;
        reply.question.assign(in.begin() + 12, in.begin() + static_cast<long>(at));
    }
    if (reply.answers == 1) {
        if (at + 12 > in.size() || get16(in, at) != 0xC00C) return reply;
        reply.answer_type = static_cast<uint16_t>(get16(in, at + 2));
        reply.ttl = static_cast<uint32_t>(get16(in, at + 6) << 16 | get16(in, at + 8));
        const size_t length = get16(in, at + 10);
        at += 12;
        if (at + length > in.size()) return reply;
        reply.data.assign(in.begin() + static_cast<long>(at),
                          in.begin() + static_cast<long>(at + length));
        at += length;
    }
    if (reply.additionals == 1) {
        if (at + 11 > in.size() || in[at] != 0 || get16(in, at + 1) != 41) return reply;
        reply.opt_payload = static_cast<uint16_t>(get16(in, at + 3));
        reply.rcode |= static_cast<unsigned>(in[at + 5]) << 4;
        at += 11 + get16(in, at + 9);
    }
    reply.well_formed = at == in.size();
    return reply;
}
