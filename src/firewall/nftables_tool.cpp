/*
 * Runs nft through env() without a shell, with batches passed on standard input and listings read
 * back under a size cap. Applying counts as success only on a zero exit status, and
 * nft_table_named looks for the layout's table among nft's table lines.
 */
#include "firewall/nftables_tool.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/str_utils.h"
#include "firewall/nftables_elements.h"

namespace {

// A full /18 LAN's clients list in a few MiB.
constexpr size_t LISTING_LIMIT = 64u << 20;
// A few elements, each printed in a table and set of its own.
constexpr size_t QUERY_LIMIT = 64u << 10;

}  // namespace

bool nft_apply(const std::string& batch) {
    // An empty batch counts as applied without nft being run.
    if (batch.empty()) return true;
    return env().run_with_input_status({"nft", "-f", "-"}, batch) == 0;
}

std::optional<std::string> nft_query(const std::string& batch) {
    return env().run_with_input({"nft", "-f", "-"}, batch, QUERY_LIMIT);
}

std::optional<std::string> nft_table_json() {
    return env().read_program_output({"nft", "-j", "list", "table", "inet", NFT_TABLE_NAME},
                                     LISTING_LIMIT);
}

std::optional<std::string> nft_table_names() {
    return env().read_program_output({"nft", "list", "tables"}, QUERY_LIMIT);
}

// Needs a whole line to equal "table inet hotspotd"; a line with anything more on it does not
// match.
bool nft_table_named(const std::string& table_names) {
    const std::vector<std::string> lines = split(table_names, "\n");
    return std::find(lines.begin(), lines.end(), std::string("table ") + NFT_TABLE) != lines.end();
}

std::optional<std::string> fw4_table_json() {
    return env().read_program_output({"nft", "-j", "list", "table", "inet", "fw4"}, LISTING_LIMIT);
}
