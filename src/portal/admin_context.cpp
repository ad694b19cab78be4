#include "portal/admin_context.h"

AdminPaths& admin_paths() {
    static AdminPaths paths;
    return paths;
}

AdminHooks& admin_hooks() {
    static AdminHooks hooks;
    return hooks;
}
