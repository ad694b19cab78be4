// The probe commands as the controller runs them, for scripting a fake env.
#pragma once

#include <string>

inline const std::string WAN_IP_PROBE =
    "ip -4 addr show | grep 'inet' | awk '{print $2}' | grep -E -o "
    "'([0-9]{1,3}[\\.]){3}[0-9]{1,3}'";
inline const std::string WAN_PREFIX_PROBE =
    "ip -4 addr show | grep 'inet' | grep -v '127.0.0.1\\|10.200.0.1' | awk '{print $2}' | "
    "cut -d '/' -f 2";
inline const std::string UTC_TIME_PROBE =
    "wget -q -T 3 -O - http://ap.hotspot.example:8888/ap/utctime";
inline const std::string PUBLIC_IP_PROBE = "wget -q -T 3 -O - http://192.0.2.1/ip";
