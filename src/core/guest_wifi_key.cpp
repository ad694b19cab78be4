/*
 * Sets the guest network's key and encryption for one radio through uci. For radio 0 it also
 * copies the key into the shared device information.
 */
#include "core/guest_wifi_key.h"

#include "core/device_info.h"
#include "core/runners.h"
#include "core/uci.h"

namespace {

// "wireless.guestN.FIELD=\"value\"" unless it already holds the value.
bool set_guest_field(int radio, const char* field, const std::string& value) {
    const std::string key = format_alloc("wireless.guest%d.%s", radio, field);
    // True only when the value differed and was written.
    return uci_set_if_changed(key, key + "=\"" + value + "\"", value);
}

void show_guest_key(const std::string& key) {
    DeviceInfo info = device_info();
    info.guest_key = key;
    // Reading, changing and writing back are separate locked steps, so a refresh between
    // device_info and set_device_info is overwritten.
    set_device_info(info);
}

}  // namespace

bool guest_wifi_set_key(int radio, bool open, const std::string& key) {
    if (open) {
        if (radio == 0) show_guest_key(VALUE_EMPTY);
        // When the encryption is already "none", this returns false and leaves the key alone.
        if (!set_guest_field(radio, "encryption", "none")) return false;
        uci_delete(format_alloc("wireless.guest%d.key", radio));
        return true;
    }
    if (radio == 0) show_guest_key(key);
    const bool new_key = set_guest_field(radio, "key", key);
    const bool encrypted = set_guest_field(radio, "encryption", "psk2");
    // Both settings are always tried; joining the calls with || would skip the second once the
    // first had changed.
    return new_key || encrypted;
}
