/*
 * Keeps the one installed SctrlGroupHooks in a function-local static Guarded, set whole and handed
 * out by value.
 */
#include "controller/sctrl_group.h"

#include "core/guarded.h"

namespace {
Guarded<SctrlGroupHooks>& installed_hooks() {
    static Guarded<SctrlGroupHooks> hooks;
    return hooks;
}
}  // namespace

void install_sctrl_group_hooks(SctrlGroupHooks hooks) { installed_hooks().set(hooks); }

SctrlGroupHooks sctrl_group_hooks() { return installed_hooks().get(); }
