/*
 * Runs ipset and tc through env() with a whole batch on standard input, and checks that a value
 * can stand as one batch word.
 */
#include "firewall/tool_batches.h"

#include <cctype>

#include "core/env.h"

namespace {

// Listings of a full /18 LAN stay well below this.
constexpr size_t LISTING_LIMIT = 64u << 20;

}  // namespace

bool ipset_restore(const std::string& batch) {
    if (batch.empty()) return true;
    // Only exit status 0 counts as applied.
    return env().run_with_input_status({"ipset", "-exist", "restore"}, batch) == 0;
}

std::optional<std::string> ipset_listing() {
    return env().read_program_output({"ipset", "save"}, LISTING_LIMIT);
}

std::optional<std::string> ipset_sets_listing(const std::vector<std::string>& sets) {
    std::string batch;
    for (const std::string& set : sets) batch += "save " + set + "\n";
    return env().run_with_input({"ipset", "restore"}, batch, LISTING_LIMIT);
}

void tc_batch(const std::string& batch) {
    if (batch.empty()) return;
    env().run_with_input({"tc", "-force", "-batch", "-"}, batch, 0);
}

bool batch_value(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value) {
        // A space, tab or newline fails this test, so "eth0 x" is refused while "1:d" and "10mbit"
        // pass.
        if (!std::isalnum(c) && c != '.' && c != ':' && c != '/' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}
