// Deployment values: the operator's cloud endpoints and default servers.
// The compiled values are the defaults; the operator's file
// /etc/tolvarinmesh_deployment.ini (section [deployment]) replaces any of
// them at start-up. The sandbox maps every name under hotspot.example to its
// cloud host.
#pragma once

#include <array>
#include <string>
#include <vector>

inline constexpr const char* DEPLOYMENT_FILE_PATH = "/etc/tolvarinmesh_deployment.ini";

// Login page served by the cloud; its host is always in the walled garden.
inline constexpr const char* CLOUD_LOGIN_URL = "http://login.hotspot.example/login";
// Host of earlier login-page URLs; settings naming it are migrated at start.
inline constexpr const char* RETIRED_LOGIN_HOST = "portal.old.hotspot.example";
inline constexpr const char* CLOUD_API_URL = "http://api.hotspot.example/api/";
// Access-point host whose DNS queries dnsmasq forwards to the gateway.
inline constexpr const char* CLOUD_AP_HOST = "ap.hotspot.example";
inline constexpr const char* CONTROLLER_HOST = "controller.hotspot.example";
// Origin of the cloud management service: the web server allows it on every
// file and error response.
inline constexpr const char* CLOUD_ADMIN_ORIGIN = "http://manage.hotspot.example";
inline constexpr const char* PUBLIC_IP_ECHO_URL = "http://192.0.2.1/ip";

inline constexpr const char* DEFAULT_RADIUS_SERVER = "192.0.2.1";
inline constexpr const char* DEFAULT_RADIUS_SERVER2 = "203.0.113.2";
inline constexpr const char* DEFAULT_DNS_FILTER_IP = "203.0.113.53";

// The login pages' key for the portal API, which every captive browser sees.
inline constexpr const char* DEFAULT_API_SECRET_KEY = "7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60";

// Cloud addresses let through the walled garden on every normal start.
inline constexpr std::array<const char*, 19> ALWAYS_WHITELISTED_CLOUD_ADDRESSES = {
    "192.0.2.1",    "203.0.113.1",  "203.0.113.2",  "203.0.113.3",  "203.0.113.4",
    "203.0.113.5",  "203.0.113.6",  "203.0.113.7",  "203.0.113.8",  "203.0.113.9",
    "203.0.113.10", "203.0.113.11", "203.0.113.12", "203.0.113.13", "203.0.113.14",
    "203.0.113.15", "203.0.113.16", "203.0.113.17", "203.0.113.18",
};

// First line: the newest firmware version on the download server.
inline constexpr const char* LATEST_VERSION_URL = "http://firmware.hotspot.example/latest_version";
// Plain UTC time text for "date --set".
inline constexpr const char* UTC_TIME_URL = "http://ap.hotspot.example:8888/ap/utctime";

// The values in effect, each named as its key in the file.
struct Deployment {
    std::string login_url = CLOUD_LOGIN_URL;
    std::string retired_login_host = RETIRED_LOGIN_HOST;
    std::string api_url = CLOUD_API_URL;
    std::string ap_host = CLOUD_AP_HOST;
    std::string controller_host = CONTROLLER_HOST;
    std::string public_ip_echo_url = PUBLIC_IP_ECHO_URL;
    std::string radius_server = DEFAULT_RADIUS_SERVER;
    std::string radius_server2 = DEFAULT_RADIUS_SERVER2;
    std::string dns_filter_ip = DEFAULT_DNS_FILTER_IP;
    std::string api_secret_key = DEFAULT_API_SECRET_KEY;
    std::string latest_version_url = LATEST_VERSION_URL;
    std::string utc_time_url = UTC_TIME_URL;
    std::vector<std::string> always_whitelisted{ALWAYS_WHITELISTED_CLOUD_ADDRESSES.begin(),
                                                ALWAYS_WHITELISTED_CLOUD_ADDRESSES.end()};
};

// Set once at start-up, before any thread but the main one runs; read
// everywhere after.
const Deployment& deployment();
void deployment_set(const Deployment& values);

// Reads the operator's file over the compiled values and makes the result
// current. A value that does not parse is refused with a log record naming
// it and the default kept; so is a key the file should not hold. A missing
// file means the compiled values; an unparsable one too, logged.
void deployment_load(const std::string& path = DEPLOYMENT_FILE_PATH);
