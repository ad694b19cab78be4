// Building packets attribute by attribute, finding attributes in received
// packets, and User-Password hiding.
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "md5/md5.h"
#include "radius/radius.h"

int radius_default_pack(radius_client* client, radius_packet& packet, int code) {
    // The whole buffer is zeroed, so every byte past the length is 0.
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    packet.bytes[0] = static_cast<unsigned char>(code);
    radius_set_length(packet, RADIUS_HEADER_SIZE);
    // The authenticator is 16 random bytes from the client's urandom stream. A missing stream or a
    // short read returns -1, with the code and length already set.
    if (!client->urandom || std::fread(radius_authenticator(packet), 1, RADIUS_AUTHENTICATOR_SIZE,
                                       client->urandom.get()) < RADIUS_AUTHENTICATOR_SIZE) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "fread() failed");
        return -1;
    }
    return 0;
}

int radius_add_attr(radius_client* client, radius_packet& packet, int type, std::uint32_t vendor_id,
                    int vendor_type, std::uint32_t number, const void* data,
                    std::uint16_t data_length) {
    // New attributes are appended at the packet's current length.
    const std::size_t offset = radius_length(packet);
    unsigned char hidden[RADIUS_PASSWORD_BUFFER];
    // The password is hidden with the packet's current authenticator, so radius_default_pack must
    // have filled that authenticator first.
    if (type == RADIUS_ATTR_USER_PASSWORD) {
        std::size_t hidden_length = 0;
        const std::string secret = radius_servers_of(*client).secret;
        radius_hide_password(client, hidden, sizeof hidden, &hidden_length, data, data_length,
                             radius_authenticator(packet), secret.data(), secret.size());
        data = hidden;
        data_length = static_cast<std::uint16_t>(hidden_length);
    }
    const bool vendor = type == RADIUS_ATTR_VENDOR_SPECIFIC;
    // A data_length of 0 means the value is the 4-byte number.
    const std::size_t value_length = data_length != 0 ? data_length : 4;
    // A plain attribute holds at most 253 value bytes (255 minus its type and length bytes); a
    // vendor-specific one carries 8 header bytes, so its value holds at most 247.
    if (data_length > 253 || (vendor && value_length + 8 > 255)) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "Data too long!");
        return -1;
    }
    const std::size_t header_length = vendor ? 8 : 2;
    // Example: at offset 20, a 4-byte plain value needs 20 + 4 + 2 = 26 bytes within
    // RADIUS_PACKET_SIZE.
    if (offset < RADIUS_HEADER_SIZE || offset + value_length + header_length > RADIUS_PACKET_SIZE) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "No more space!");
        return -1;
    }
    unsigned char* out = packet.bytes + offset;
    // Vendor layout: type, total length (value + 8), 4-byte vendor id with the high byte first,
    // vendor type, then sub-length (value + 2).
    if (vendor) {
        *out++ = RADIUS_ATTR_VENDOR_SPECIFIC;
        *out++ = static_cast<unsigned char>(value_length + 8);
        for (int shift = 24; shift >= 0; shift -= 8) {
            *out++ = static_cast<unsigned char>(vendor_id >> shift);
        }
        *out++ = static_cast<unsigned char>(vendor_type);
        *out++ = static_cast<unsigned char>(value_length + 2);
    } else {
        *out++ = static_cast<unsigned char>(type);
        *out++ = static_cast<unsigned char>(value_length + 2);
    }
    // If data is given it is copied. If data is null with a length, that many zero bytes are
    // written. If data is null with length 0, number is written high byte first.
    if (data != nullptr) {
        std::memcpy(out, data, value_length);
    } else if (data_length != 0) {
        std::memset(out, 0, value_length);
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) {
            *out++ = static_cast<unsigned char>(number >> shift);
        }
    }
    // The length is raised only after the bytes are in place.
    radius_set_length(packet, offset + header_length + value_length);
    return 0;
}

int radius_get_attr(const radius_packet& packet, const unsigned char** attribute, int type,
                    std::uint32_t vendor_id, int vendor_type, int instance) {
    std::size_t length = radius_length(packet);
    if (length > RADIUS_PACKET_SIZE) length = RADIUS_PACKET_SIZE;
    // A packet shorter than its header has no attributes to find.
    if (length < RADIUS_HEADER_SIZE) return -1;
    const unsigned char* attributes = packet.bytes + RADIUS_HEADER_SIZE;
    const std::size_t end = length - RADIUS_HEADER_SIZE;
    int seen = 0;
    // Each step needs the type and length bytes to lie within the received length.
    for (std::size_t offset = 0; offset + 2 <= end;) {
        const unsigned char* here = attributes + offset;
        const std::size_t attribute_length = here[1];
        // A length below 2 would stall the walk; one past the end would let
        // the caller read beyond the received bytes.
        if (attribute_length < 2 || offset + attribute_length > end) return -1;
        if (here[0] == type) {
            if (type != RADIUS_ATTR_VENDOR_SPECIFIC) {
                // instance counts matches from 0, so instance 1 returns the second occurrence.
                if (seen++ == instance) {
                    *attribute = here;
                    return 0;
                }
            } else if (attribute_length >= 8) {
                const std::uint32_t id = std::uint32_t(here[2]) << 24 |
                                         std::uint32_t(here[3]) << 16 |
                                         std::uint32_t(here[4]) << 8 | here[5];
                const std::size_t inner_length = here[7];
                // The sub-attribute must fit inside the outer one: an outer length of 12 allows a
                // sub-length of at most 6.
                const bool inner_fits = inner_length >= 2 && inner_length + 6 <= attribute_length;
                // The pointer returned is the sub-attribute, starting at its vendor type byte, so
                // callers read its length at [1] and its value from +2, as for a plain attribute.
                if (id == vendor_id && here[6] == vendor_type && inner_fits && seen++ == instance) {
                    *attribute = here + 6;
                    return 0;
                }
            }
        }
        offset += attribute_length;
    }
    return -1;
}

int radius_hide_password(radius_client* client, unsigned char* out, std::size_t out_size,
                         std::size_t* out_length, const void* password, std::size_t password_length,
                         const unsigned char* request_authenticator, const void* secret,
                         std::size_t secret_length) {
    (void)client;
    std::memset(out, 0, out_size);
    *out_length = 0;
    // Whole blocks, at least one: an empty password is hidden like any other.
    const std::size_t padded = password_length == 0 ? 16 : (password_length + 15) / 16 * 16;
    // If padding reaches out_size, the result is -1, with out zeroed and *out_length left at 0; a
    // 17-byte password pads to 32.
    if (padded >= out_size) return -1;
    if (password_length != 0) std::memcpy(out, password, password_length);
    // The blocks are chained: the first uses the request authenticator, and each later block uses
    // the previous hidden block.
    const unsigned char* previous = request_authenticator;
    for (std::size_t block = 0; block < padded && block < RADIUS_PASSWORD_BUFFER; block += 16) {
        unsigned char digest[MD5_DIGEST_SIZE];
        Md5Context context;
        md5_init(context);
        md5_update(context, secret, secret_length);
        md5_update(context, previous, 16);
        md5_final(context, digest);
        // Each block is XORed with MD5(secret || previous); the padding bytes are zeros from the
        // memset, so they hide the digest bytes themselves.
        for (int i = 0; i < 16; ++i) out[block + i] ^= digest[i];
        previous = out + block;
    }
    *out_length = padded;
    return 0;
}
