// The daemon's firewall made anew, as it stood, after the router lost it
// whole (firewall_backend.h, installation_lost): the walled garden and its
// name sets, the admin redirections, the cloud addresses, and, while the
// captive chains stood, the chains from the remembered plan with the
// whitelisted devices seen on the LAN, the router firewall's BlockAll rules
// taken out again; with the hotspot enabled and no chains, the LAN's guard.
// Logged-in clients are the caller's to put back. The caller holds the
// device whitelist mutex and the firewall mutex.
#pragma once

void firewall_rebuild_without_clients(unsigned name_timeout_s);
