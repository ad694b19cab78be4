// The iptables captive chains as one table of rows: the commands that make
// the chains with their fixed rules and those that remove them again, in the
// order the router gets them. Each row says what the installation and the
// removal do with it, so a new rule is one new row that both walks pick up.
#pragma once

#include "firewall/captive_plan.h"

// The table's parts, walked at different points: the per-client chains come
// after the others at installation and go before them at removal.
enum class CaptivePart {
    redirects,   // PRE_HSINIT and PRE_LOGOFF: clients without a login go to the portal
    forwarding,  // FORW_HSINIT and the router firewall's own FORWARD rules
    per_client,  // PRE_HSDEV, POST_HSDEV, FORW_HSDEV and the counting rules
};

// Issues the installation's or the removal's commands of the part's rows.
void captive_rows_install(CaptivePart part, const CaptivePlan& plan);
void captive_rows_remove(CaptivePart part, const CaptivePlan& plan);
