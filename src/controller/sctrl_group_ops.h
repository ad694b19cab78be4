// The group operations of this controller: its AP list, its links and its
// reporting flag behind the SctrlGroupHooks that device events and the
// settings handler use.
#pragma once

#include "controller/sctrl_group.h"

SctrlGroupHooks sctrl_real_group_hooks();
