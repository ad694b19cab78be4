// The guest Wi-Fi's key on one radio, as the admin interface and the
// controller set it.
#pragma once

#include <string>

// Open: encryption "none", the key deleted when the encryption changed.
// Otherwise the key and "psk2". Radio 0's key (VALUE_EMPTY when open) is
// also the one the device information shows. True when a wireless setting
// changed; the caller commits.
bool guest_wifi_set_key(int radio, bool open, const std::string& key);
