#include "firewall/tool_batches.h"

#include <cctype>

#include "core/env.h"

namespace {

// Listings of a full /18 LAN stay well below this.
constexpr size_t LISTING_LIMIT = 64u << 20;

}  // namespace

bool iptables_restore(const std::string& batch) {
    if (batch.empty()) return true;
    return env().run_with_input_status({"iptables-restore", "-w", "--noflush"}, batch) == 0;
}

std::string iptables_listing() {
    return env().read_program_output({"iptables-save"}, LISTING_LIMIT).value_or("");
}

void tc_batch(const std::string& batch) {
    if (batch.empty()) return;
    env().run_with_input({"tc", "-force", "-batch", "-"}, batch, 0);
}

std::string tc_listing(const std::string& batch) {
    return env().run_with_input({"tc", "-force", "-batch", "-"}, batch, LISTING_LIMIT).value_or("");
}

bool batch_value(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value) {
        if (!std::isalnum(c) && c != '.' && c != ':' && c != '/' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}
