#include <string>

#include "core/runners.h"
#include "firewall/iptables_backend.h"
#include "firewall/tool_batches.h"

namespace {

// The guard's chain, jumped to first in FORWARD while it stands.
constexpr const char* GUARD = "FORW_HSCLOSED";

// Both families: the LAN's IPv6 is closed as its IPv4 is.
constexpr const char* TOOLS[] = {"iptables", "ip6tables"};

// quiet: a refusal is an answer (a chain that is there, or not), not an
// error to show.
int run(const char* tool, const std::string& arguments, bool quiet = false) {
    return run_command(std::string(tool) + " " + arguments, quiet);
}

bool holds(const char* tool, const std::string& rule) { return run(tool, "-C " + rule, true) == 0; }

}  // namespace

// Each rule is added only where it is missing, so that a guard that stands
// never has a moment without its drops.
void IptablesBackend::close_lan_forwarding(const std::vector<std::string>& lan_devices) {
    for (const char* tool : TOOLS) {
        run(tool, std::string("-N ") + GUARD, true);
        for (const std::string& device : lan_devices) {
            // The name goes into a shell line.
            if (!batch_value(device)) continue;
            const std::string drop = std::string(GUARD) + " -i " + device + " -j DROP";
            if (!holds(tool, drop)) run(tool, "-A " + drop);
        }
        const std::string jump = std::string("FORWARD -j ") + GUARD;
        if (!holds(tool, jump)) run(tool, "-I " + jump);
    }
}

void IptablesBackend::open_lan_forwarding() {
    for (const char* tool : TOOLS) {
        run(tool, std::string("-D FORWARD -j ") + GUARD, true);
        run(tool, std::string("--flush ") + GUARD, true);
        run(tool, std::string("-X ") + GUARD, true);
    }
}
