/*
 * Makes sure the configuration holds an operator key; then, only while no administrator exists, it
 * prepares the setup code and announces it unless preparing it failed.
 */
#include "portal/portal_secrets.h"

#include "core/settings.h"
#include "portal/admin_context.h"
#include "portal/admin_passwords.h"
#include "portal/admin_setup_code.h"

void portal_secrets_prepare() {
    const AdminPaths& paths = admin_paths();
    settings_ensure_operator_key(paths.config);
    if (admin_has_administrator(paths.passwords)) return;
    if (admin_setup_code_prepare(paths.setup_code) != SetupCode::failed) {
        admin_setup_code_announce(paths.setup_code);
    }
}
