/*
 * Holds the admin paths and hooks in function-local statics, made on first use. Hooks go into and
 * out of a Guarded holder by copy.
 */
#include "portal/admin_context.h"

#include "core/guarded.h"

namespace {

Guarded<AdminHooks>& installed_hooks() {
    static Guarded<AdminHooks> hooks;
    return hooks;
}

}  // namespace

AdminPaths& admin_paths() {
    static AdminPaths paths;
    return paths;
}

void install_admin_hooks(AdminHooks hooks) { installed_hooks().set(hooks); }

AdminHooks admin_hooks() { return installed_hooks().get(); }
