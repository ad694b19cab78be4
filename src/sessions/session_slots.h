// Start-up pre-allocation of every client slot: the LAN of the router's
// memory class, then the three guest networks, with download marks counting
// from 10 and upload marks from 17000 ("%#x").
#pragma once

#include <cstddef>

#include "core/lan_size.h"

// Appends the slots to the (cleared) table; returns how many were made.
size_t session_table_preallocate(LanClass lan_class);
