/*
 * Keeps, for each remote address, a send key and a receive key in parallel arrays indexed by slot.
 * An entry lapses when it has been idle longer than its timeout since its last access, or once its
 * absolute expire_time has passed. Lapsed entries stay in place until an add reuses the slot or a
 * remove trims them off the end. num_encryption_mappings marks the end of the prefix that holds
 * entries, so lookups by address scan only that prefix. Callers add a mapping, then find it by
 * address to get an index, and pass that index to touch, keep and the key and timeout getters.
 */
#include "udplink/udplink_encryption_manager.h"

#include <sodium.h>

#include <cstring>

namespace {

// Returns slot i to its unused state. A zero timeout and an expire_time of -1.0 make the expiry
// test answer 0 for this slot. sodium_memzero wipes both keys in a way the compiler may not
// optimise out.
void clear_entry(udplink_encryption_manager* manager, int i) {
    manager->timeout[i] = 0;
    manager->expire_time[i] = -1.0;
    manager->last_access_time[i] = -1000.0;
    std::memset(&manager->address[i], 0, sizeof(udplink_address));
    sodium_memzero(manager->send_key[i], UDPLINK_KEY_BYTES);
    sodium_memzero(manager->receive_key[i], UDPLINK_KEY_BYTES);
}

void set_entry(udplink_encryption_manager* manager, int i, const udplink_address* address,
               const uint8_t* send_key, const uint8_t* receive_key, double time, double expire_time,
               int timeout) {
    manager->address[i] = *address;
    std::memcpy(manager->send_key[i], send_key, UDPLINK_KEY_BYTES);
    std::memcpy(manager->receive_key[i], receive_key, UDPLINK_KEY_BYTES);
    manager->timeout[i] = timeout;
    manager->expire_time[i] = expire_time;
    manager->last_access_time[i] = time;
}

// The bound is the high-water mark, not the array size, so any index at or past the mark gets a
// null key or a zero timeout from the getters.
bool valid_index(const udplink_encryption_manager* manager, int index) {
    return index >= 0 && index < manager->num_encryption_mappings;
}

}  // namespace

void udplink_encryption_manager_reset(udplink_encryption_manager* manager) {
    udplink_assert(manager);
    manager->num_encryption_mappings = 0;
    for (int i = 0; i < UDPLINK_MAX_ENCRYPTION_MAPPINGS; ++i) clear_entry(manager, i);
}

// Either test is enough to expire a slot. With last_access_time 10.0 and timeout 5, the slot
// expires only once time exceeds 15.0, and at exactly 15.0 it is still live. A timeout of zero or
// less turns off the idle test, and a negative expire_time turns off the absolute test.
int udplink_encryption_manager_entry_expired(const udplink_encryption_manager* manager, int index,
                                             double time) {
    udplink_assert(manager);
    udplink_assert(index >= 0 && index < UDPLINK_MAX_ENCRYPTION_MAPPINGS);
    return (manager->timeout[index] > 0 &&
            manager->last_access_time[index] + manager->timeout[index] < time) ||
           (manager->expire_time[index] >= 0.0 && manager->expire_time[index] < time);
}

int udplink_encryption_manager_add_encryption_mapping(udplink_encryption_manager* manager,
                                                      const udplink_address* address,
                                                      const uint8_t* send_key,
                                                      const uint8_t* receive_key, double time,
                                                      double expire_time, int timeout) {
    udplink_assert(manager && address && send_key && receive_key);
    // A live mapping for the same address is overwritten in place, so re-adding an address
    // refreshes its keys, expiry and access time and takes no second slot.
    for (int i = 0; i < manager->num_encryption_mappings; ++i) {
        if (udplink_address_equal(&manager->address[i], address) &&
            !udplink_encryption_manager_entry_expired(manager, i, time)) {
            set_entry(manager, i, address, send_key, receive_key, time, expire_time, timeout);
            return 1;
        }
    }
    // This scan covers the whole array, not only the marked prefix, and takes the first slot that
    // is free or lapsed. With the mark at 3, slots 0 to 2 live and slot 3 free, slot 3 is used and
    // the mark becomes 4.
    for (int i = 0; i < UDPLINK_MAX_ENCRYPTION_MAPPINGS; ++i) {
        if (manager->address[i].type == UDPLINK_ADDRESS_NONE ||
            udplink_encryption_manager_entry_expired(manager, i, time)) {
            set_entry(manager, i, address, send_key, receive_key, time, expire_time, timeout);
            if (i + 1 > manager->num_encryption_mappings) manager->num_encryption_mappings = i + 1;
            return 1;
        }
    }
    return 0;
}

int udplink_encryption_manager_remove_encryption_mapping(udplink_encryption_manager* manager,
                                                         const udplink_address* address,
                                                         double time) {
    udplink_assert(manager && address);
    for (int i = 0; i < manager->num_encryption_mappings; ++i) {
        if (!udplink_address_equal(&manager->address[i], address)) continue;
        clear_entry(manager, i);
        // Only removing the last marked slot shrinks the mark, and it then steps back over
        // trailing free or lapsed slots. With the mark at 5, slot 3 lapsed and slot 2 live,
        // removing slot 4 leaves the mark at 3.
        if (i + 1 == manager->num_encryption_mappings) {
            int last = i - 1;
            while (last >= 0 && (manager->address[last].type == UDPLINK_ADDRESS_NONE ||
                                 udplink_encryption_manager_entry_expired(manager, last, time))) {
                --last;
            }
            manager->num_encryption_mappings = last + 1;
        }
        return 1;
    }
    return 0;
}

int udplink_encryption_manager_find_encryption_mapping(udplink_encryption_manager* manager,
                                                       const udplink_address* address,
                                                       double time) {
    udplink_assert(manager && address);
    for (int i = 0; i < manager->num_encryption_mappings; ++i) {
        if (udplink_address_equal(&manager->address[i], address) &&
            !udplink_encryption_manager_entry_expired(manager, i, time)) {
            // A successful lookup refreshes the idle clock, so regular traffic keeps a timed
            // mapping alive.
            manager->last_access_time[i] = time;
            return i;
        }
    }
    return -1;
}

void udplink_encryption_manager_touch(udplink_encryption_manager* manager, int index, double time) {
    udplink_assert(manager);
    if (valid_index(manager, index)) manager->last_access_time[index] = time;
}

void udplink_encryption_manager_keep(udplink_encryption_manager* manager, int index) {
    udplink_assert(manager);
    if (!valid_index(manager, index)) return;
    manager->expire_time[index] = -1.0;
    manager->timeout[index] = 0;
}

const uint8_t* udplink_encryption_manager_get_send_key(const udplink_encryption_manager* manager,
                                                       int index) {
    udplink_assert(manager);
    return valid_index(manager, index) ? manager->send_key[index] : nullptr;
}

const uint8_t* udplink_encryption_manager_get_receive_key(const udplink_encryption_manager* manager,
                                                          int index) {
    udplink_assert(manager);
    return valid_index(manager, index) ? manager->receive_key[index] : nullptr;
}

int udplink_encryption_manager_get_timeout(const udplink_encryption_manager* manager, int index) {
    udplink_assert(manager);
    return valid_index(manager, index) ? manager->timeout[index] : 0;
}
