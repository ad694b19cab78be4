// Which names the captive DNS server lets through to the router's DNS
// server: the walled garden's names and those under them, the portal's own
// name and the login page's host.
#include "captive_dns/forwarded_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ForwardedNames, TheGardenItsNamesThePortalAndTheLoginHost) {
    ForwardedNames names;
    names.garden = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"allowed.garden.test", "cdn.garden.test"});
    names.portal_name = "portal.hotspot.test";
    names.login_host = "login.hotspot.example";
    const struct {
        const char* name;
        bool covered;
    } cases[] = {
        {"allowed.garden.test", true},
        {"img.cdn.garden.test", true},
        {"a.b.cdn.garden.test", true},
        {"cdn.garden.test", true},
        {"garden.test", false},
        {"evilcdn.garden.test", false},
        {"allowed.garden.test.evil", false},
        {"portal.hotspot.test", true},
        {"x.portal.hotspot.test", false},
        {"login.hotspot.example", true},
        {"web.test", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.covered, names.covers(c.name)) << c.name;
    EXPECT_FALSE(ForwardedNames{}.covers("")) << "no portal name is no name";
}

}  // namespace
