// The names that a client which is not logged in has looked up by the
// router's own DNS server: the walled garden's names and every name under
// one (the router's DNS server fills the walled garden's name sets with
// their addresses), the portal's own name and the login page's host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Whether the name is the zone itself or a name under it; both in lower
// case, labels joined by ".".
bool dns_name_within(std::string_view name, std::string_view zone);

struct ForwardedNames {
    std::shared_ptr<const std::vector<std::string>> garden;  // lower case
    std::string portal_name;
    std::string login_host;

    // name: lower case.
    bool covers(std::string_view name) const;
};

// The daemon's, now: the walled-garden file's names as last followed, the
// portal_name setting and the login page's host. Thread-safe.
ForwardedNames forwarded_names_now();
