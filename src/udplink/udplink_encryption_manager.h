// Per-address packet keys of a server, held before and during a connection.
#pragma once

#include <cstdint>

#include "udplink/udplink.h"
#include "udplink/udplink_address.h"

struct udplink_encryption_manager {
    int num_encryption_mappings;  // high-water mark of the entries in use
    int timeout[UDPLINK_MAX_ENCRYPTION_MAPPINGS];
    double expire_time[UDPLINK_MAX_ENCRYPTION_MAPPINGS];  // -1.0: none
    double last_access_time[UDPLINK_MAX_ENCRYPTION_MAPPINGS];
    udplink_address address[UDPLINK_MAX_ENCRYPTION_MAPPINGS];
    uint8_t send_key[UDPLINK_MAX_ENCRYPTION_MAPPINGS][UDPLINK_KEY_BYTES];
    uint8_t receive_key[UDPLINK_MAX_ENCRYPTION_MAPPINGS][UDPLINK_KEY_BYTES];
};

void udplink_encryption_manager_reset(udplink_encryption_manager* manager);
int udplink_encryption_manager_entry_expired(const udplink_encryption_manager* manager, int index,
                                             double time);
// Returns 1, or 0 when every mapping is in use and unexpired.
int udplink_encryption_manager_add_encryption_mapping(udplink_encryption_manager* manager,
                                                      const udplink_address* address,
                                                      const uint8_t* send_key,
                                                      const uint8_t* receive_key, double time,
                                                      double expire_time, int timeout);
int udplink_encryption_manager_remove_encryption_mapping(udplink_encryption_manager* manager,
                                                         const udplink_address* address,
                                                         double time);
// Index of the unexpired mapping for the address (its access time is set), or -1.
int udplink_encryption_manager_find_encryption_mapping(udplink_encryption_manager* manager,
                                                       const udplink_address* address, double time);
void udplink_encryption_manager_touch(udplink_encryption_manager* manager, int index, double time);
// The mapping now belongs to a connected slot and never expires: the slot
// times out by itself and removes it, and however the caller's time jumps,
// no newcomer can take it over.
void udplink_encryption_manager_keep(udplink_encryption_manager* manager, int index);
const uint8_t* udplink_encryption_manager_get_send_key(const udplink_encryption_manager* manager,
                                                       int index);
const uint8_t* udplink_encryption_manager_get_receive_key(const udplink_encryption_manager* manager,
                                                          int index);
int udplink_encryption_manager_get_timeout(const udplink_encryption_manager* manager, int index);
