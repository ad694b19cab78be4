// The captive portal's chains: DoNAT installs the redirection of every
// unauthorised client to the portal, the empty per-client chains, the
// shaping roots and the walled garden, and then lifts the LAN's guard (the
// chains decide from then on); UndoNAT ends every active session and takes
// exactly what DoNAT installed away again (captive_plan.h), even when the
// whitelist files, settings or DNS answers changed meanwhile; the cloud
// addresses whitelisted at start-up stay. Whoever runs UndoNAT says what the
// LAN is left as: closed while the hotspot stays enabled (the daemon stops or
// restarts, the chains are made anew, the router reboots), open when the
// hotspot is switched off. Both hold the firewall mutex for their firewall
// work; command results are not examined, so a second DoNAT without UndoNAT
// duplicates rules (callers guard with the enabled flag).
#pragma once

#include <functional>
#include <string>

#include "core/paths.h"
#include "firewall/firewall_backend.h"
#include "firewall/teardown_radius.h"
#include "sessions/session.h"

void DoNAT(const std::string& walled_garden_path = WHITELIST_PATH,
           const std::string& device_whitelist_path = DEVICE_WHITELIST_PATH);
void UndoNAT(LanAfterUndo lan, const std::string& walled_garden_path = WHITELIST_PATH,
             const std::string& device_whitelist_path = DEVICE_WHITELIST_PATH);

// Steps of ending one session at teardown that belong to other layers. The
// daemon's entry installs them; tests record them. Installed by value and
// kept under a lock; every UndoNAT takes a copy (the daemon's one way of
// wiring hooks, see tolvarinmesh.cpp).
struct TeardownHooks {
    // The Accounting Stop, sent without the firewall mutex; through the
    // daemon's RADIUS client unless replaced (tests).
    std::function<void(const Session&)> accounting_stop = teardown_accounting_stop;
    // The logout broadcast to the other access points, made only while the
    // controller is active; empty: none.
    std::function<void(const Session&)> broadcast_logout;
};

void install_teardown_hooks(TeardownHooks hooks);
