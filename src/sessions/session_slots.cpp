/*
 * Creates a free slot for each client address of the LAN class and returns how many the table
 * gained, so addresses that session_slot_new refuses are not counted.
 */
#include "sessions/session_slots.h"

#include "sessions/session_table.h"

size_t session_table_preallocate(LanClass lan_class) {
    size_t before = session_table_size();
    for_each_client_address(lan_class,
                            [](const std::string& address) { session_slot_new(address); });
    return session_table_size() - before;
}
