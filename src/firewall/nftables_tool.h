// The nft command as the nftables layout runs it: without a shell, a whole
// batch on its standard input, listings as JSON.
#pragma once

#include <optional>
#include <string>

// "nft -f -": the kernel applies the batch whole or not at all. True when
// it was applied (an empty batch is).
bool nft_apply(const std::string& batch);
// Runs a batch of "get element" lines and returns what nft printed of the
// elements, up to the first that is not there; none when nft could not be
// started.
std::optional<std::string> nft_query(const std::string& batch);
// The layout's table, "nft -j list table inet hotspotd"; "" when it does
// not exist, none when nft could not be started.
std::optional<std::string> nft_table_json();
// Every table's name, "nft list tables": one line each ("table inet fw4");
// none when nft could not be started.
std::optional<std::string> nft_table_names();
// Whether those lines name the layout's table.
bool nft_table_named(const std::string& table_names);
// The router firewall's own table, "table inet fw4", the same way.
std::optional<std::string> fw4_table_json();
