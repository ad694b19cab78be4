// Requests to the operator's cloud API. Each runs curl without a shell, with
// every query value percent-encoded, so no value can change the request or
// start another command. A request never fails towards its caller: it gets
// the service's answer or CLOUD_FAILURE to relay.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* CLOUD_FAILURE = "{\"Success\":false}";

// The first line of the answer to "<base>/ad?...", at most 1535 characters.
std::string cloud_ad(const std::string& api_key, const std::string& hotspot_mac,
                     const std::string& client_mac, const std::string& age,
                     const std::string& gender, int show_connect, const std::string& base_url);

struct CloudNewUser {
    std::string user_name;
    std::string password;
    std::string mac;
    std::string plan_id;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string mobile;
    std::string contact_permission;
    std::string gender;
    std::string birthday;
    std::string custom_field1;
    std::string custom_field2;
    std::string custom_field3;
};

// The first line of the answer to "<base>/user/new?...", at most 1535 characters.
std::string cloud_user_new(const std::string& api_key, const CloudNewUser& user,
                           const std::string& base_url);

// The whole answer to "<base>/internetplan?api_key=...", line feeds
// included. An answer longer than CLOUD_PLANS_MAX bytes, far beyond any real
// list of plans, is logged and CLOUD_FAILURE relayed instead of a cut one.
inline constexpr size_t CLOUD_PLANS_MAX = 1024 * 1024;
std::string cloud_internet_plans(const std::string& api_key, const std::string& base_url);
