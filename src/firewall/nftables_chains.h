// The chain batches of the nftables layout (nftables_backend.h): the walled
// garden and the admin redirections made at start-up, and the captive
// installation and its removal (DoNAT, UndoNAT). Each is the text of one
// "nft -f -" run. Pure functions, so that tests check the texts exactly.
#pragma once

#include <string>
#include <vector>

#include "firewall/captive_plan.h"
#include "firewall/nftables_listing.h"

// The table, the walled garden's sets and its chains (towards the garden,
// and from it towards the LAN side). What the sets hold stays; the name
// sets' elements age out after name_timeout_s seconds.
std::string nft_walled_garden_preparation(unsigned name_timeout_s);

// The admin interface's addresses sent to the router's web server.
std::string nft_admin_redirects();

// The captive chains, the clients' sets (an earlier run's elements stay),
// the plan's walled-garden and device addresses; the LAN's guard goes (there
// or not). Guests of open guest networks reach only their gateway without a
// login. Run again, it leaves the same chains.
std::string nft_captive_installation(const CaptivePlan& plan, bool open_guests);

// The LAN's guard: a chain on the forward hook that drops whatever the
// devices forward, both families. Run again, it leaves one guard.
std::string nft_lan_closing(const std::vector<std::string>& lan_devices);
// The guard goes; the batch fails (changing nothing) when there is none.
std::string nft_lan_opening();

// Everything the installation made, as far as the listing shows it, every
// client's elements with it; the plan's addresses leave
// the walled garden. The walled garden's chain, its other addresses and
// the admin redirections stay.
std::string nft_captive_removal(const CaptivePlan& plan, const NftListing& listing);

// Whether the listing shows every set and map that holds clients or devices.
bool nft_client_sets_listed(const NftListing& listing);
// Whether the listing shows every chain and set of the captive installation.
bool nft_captive_complete(const NftListing& listing);

// Deletes the router firewall's rules.
std::string fw4_rules_deletion(const std::vector<Fw4Rule>& rules);
