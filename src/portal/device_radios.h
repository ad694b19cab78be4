// The router's USB modems and Wi-Fi radios as the admin page lists them:
// JSON texts built from sysfs, the USB device listing, the modem database
// and `iw`.
#pragma once

#include <string>

inline constexpr const char* MODEM_DB_PATH = "/etc/modem_db";

// {"devices":[{"manufct_id":..,"product_id":..,"ports":["/dev/ttyUSB0",..]},..]}:
// the character devices of modems, one object per USB device. sys_root
// goes before every sysfs path read (tests point it at a fixture tree).
std::string modem_devices_json(const std::string& sys_root = "");

// {"modems":[{"manufact":..,"model":..,"manufact_id":..,"model_id":..,
// "protocol":..,"drivers":..},..]}: USB devices with a modem driver, named
// from the modem database.
std::string modem_data_json(const std::string& modem_db_path = MODEM_DB_PATH);

// {"wifi_devices":[{"band":"2 GHz","mhz":[..],"channels":[..],"selected":".."},..]}.
std::string radio_channels_json();

// The network interface the RNDIS driver registered, from its kernel
// message; "" when none.
std::string rndis_interface_name();
