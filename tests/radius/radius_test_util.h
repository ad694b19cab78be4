// Helpers shared by the RADIUS client tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "radius/radius.h"
#include "recording_env.h"

// True when a record of this level ends with ": text" (the line number of the
// record is not part of the contract).
inline bool logged_text(const RecordingEnv& recorder, int level, const std::string& text) {
    const std::string prefix = std::to_string(level) + "|";
    const std::string suffix = ": " + text;
    const auto logs = recorder.logs();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0 && line.size() >= suffix.size() &&
               line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

// A client without sockets, enough for building and checking packets.
inline std::unique_ptr<radius_client> codec_client(const std::string& secret = "testing123") {
    auto client = std::make_unique<radius_client>();
    client->urandom.reset(std::fopen("/dev/urandom", "rb"));
    client->servers.secret = secret;
    return client;
}

inline std::vector<unsigned char> wire(const radius_packet& packet) {
    return std::vector<unsigned char>(packet.bytes, packet.bytes + radius_length(packet));
}

inline std::vector<unsigned char> attributes_of(const radius_packet& packet) {
    return std::vector<unsigned char>(packet.bytes + RADIUS_HEADER_SIZE,
                                      packet.bytes + radius_length(packet));
}

// A Message-Authenticator attribute with its value still zero, to be filled
// by sign_message_authenticator.
inline std::vector<unsigned char> unsigned_message_authenticator() {
    std::vector<unsigned char> attribute(18, 0);
    attribute[0] = RADIUS_ATTR_MESSAGE_AUTHENTICATOR;
    attribute[1] = 18;
    return attribute;
}

// Fills the first attribute of a wire packet, a Message-Authenticator, as a
// peer that knows the secret does: HMAC-MD5 over the packet with base in the
// authenticator field and the value zeroed.
inline void sign_message_authenticator(std::vector<unsigned char>& packet,
                                       const unsigned char* base, const std::string& secret) {
    std::vector<unsigned char> copy = packet;
    std::copy(base, base + 16, copy.begin() + 4);
    std::fill(copy.begin() + 22, copy.begin() + 38, 0);
    unsigned char digest[16];
    hmac_md5(secret.data(), secret.size(), copy.data(), copy.size(), digest);
    std::copy(digest, digest + 16, packet.begin() + 22);
}
