#include "controller/sctrl_group.h"

#include <utility>

namespace {
SctrlGroup& installed() {
    static SctrlGroup group;
    return group;
}
}  // namespace

void sctrl_set_group(SctrlGroup group) { installed() = std::move(group); }

const SctrlGroup& sctrl_group() { return installed(); }
