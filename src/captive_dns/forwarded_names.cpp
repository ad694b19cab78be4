/*
 * Decides whether a name is forwarded, and gathers the forwarded names from the daemon's state at
 * the moment of the call.
 */
#include "captive_dns/forwarded_names.h"

#include "core/daemon_state.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "firewall/walled_garden_names.h"

namespace {

std::string lower_case(std::string text) {
    to_lower(text);
    return text;
}

}  // namespace

bool dns_name_within(std::string_view name, std::string_view zone) {
    // An empty zone matches nothing. Example: "a.example.com" is within "example.com" because the
    // byte before the suffix is a dot, while "badexample.com" is not.
    if (zone.empty() || name.size() < zone.size()) return false;
    if (name.size() == zone.size()) return name == zone;
    return name.ends_with(zone) && name[name.size() - zone.size() - 1] == '.';
}

bool ForwardedNames::covers(std::string_view name) const {
    // An empty name equal to an unset portal name or login host returns false here, without
    // checking the garden.
    if (name == portal_name || name == login_host) return !name.empty();
    if (!garden) return false;
    for (const std::string& zone : *garden) {
        if (dns_name_within(name, zone)) return true;
    }
    return false;
}

ForwardedNames forwarded_names_now() {
    ForwardedNames names;
    names.garden = walled_garden_names_current();
    if (std::shared_ptr<const Settings> settings = current_settings()) {
        // Lowered here because covers compares names exactly, and the names it is given are
        // already in lower case.
        names.portal_name = lower_case(settings->portal_name);
    }
    // An address is no name to look up.
    const std::string& login_host = daemon_state().login_page_host;
    if (!ipv4_valid(login_host)) names.login_host = lower_case(login_host);
    return names;
}
