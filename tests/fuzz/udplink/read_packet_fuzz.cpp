// udplink_read_packet on arbitrary datagrams. The first byte picks which keys
// and which replay window the reader gets; the second byte which packet
// types are allowed; the rest is the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_keys.h"
#include "udplink/udplink_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    udplink_fuzz::init_once();
    if (size < 2 || size > UDPLINK_MAX_PACKET_BYTES + 2) return 0;
    uint8_t options = data[0];
    uint8_t allowed_mask = data[1];
    std::vector<uint8_t> datagram(data + 2, data + size);

    uint8_t read_key[32];
    uint8_t private_key[32];
    udplink_fuzz::packet_key(read_key);
    udplink_fuzz::private_key(private_key);
    uint8_t allowed[UDPLINK_CONNECTION_NUM_PACKETS];
    for (int i = 0; i < UDPLINK_CONNECTION_NUM_PACKETS; ++i) allowed[i] = (allowed_mask >> i) & 1;
    udplink_replay_protection replay;
    udplink_replay_protection_reset(&replay);
    if (options & 8) replay.most_recent_sequence = 300;

    uint64_t sequence = 0;
    void* packet = udplink_read_packet(
        datagram.empty() ? nullptr : datagram.data(), static_cast<int>(datagram.size()), &sequence,
        (options & 1) ? read_key : nullptr, udplink_fuzz::kProtocolId, udplink_fuzz::kNow,
        (options & 2) ? private_key : nullptr, allowed, (options & 4) ? &replay : nullptr, nullptr,
        nullptr);
    if (!packet) return 0;

    // Whatever was accepted must write back to a datagram that reads again.
    uint8_t type = *static_cast<uint8_t*>(packet);
    if (type != UDPLINK_CONNECTION_REQUEST_PACKET) {
        std::vector<uint8_t> again(UDPLINK_MAX_PACKET_BYTES);
        int bytes = udplink_write_packet(packet, again.data(), static_cast<int>(again.size()),
                                         sequence, read_key, udplink_fuzz::kProtocolId);
        uint64_t sequence_again = 0;
        void* reread = udplink_read_packet(again.data(), bytes, &sequence_again, read_key,
                                           udplink_fuzz::kProtocolId, udplink_fuzz::kNow, nullptr,
                                           allowed, nullptr, nullptr, nullptr);
        if (!reread || sequence_again != sequence) std::abort();
        std::free(reread);
    }
    std::free(packet);
    return 0;
}
