/*
 * Maps each state-changing admin path to its handler in one table, built on first use and kept for
 * the program's life. Every caller gets that same table. The firmware and certificate uploads are
 * not in it; only "/do_flash" is.
 */
#include "portal/admin_endpoint.h"
#include "portal/admin_router.h"
#include "portal/admin_settings_form.h"
#include "portal/admin_uploads.h"
#include "portal/admin_wifi.h"

const AdminEndpoints& admin_write_endpoints() {
    static const AdminEndpoints endpoints = {
        {"/set_wifi", admin_set_wifi},
        {"/set_wifi2", admin_set_guest_wifi},
        {"/set_dns_ip", admin_set_dns},
        {"/set_autostart", admin_set_autostart},
        {"/reboot", admin_reboot},
        {"/set_network", admin_set_network},
        {"/set_whitelist", admin_set_whitelist},
        {"/set_dev_whitelist", admin_set_device_whitelist},
        {"/start_hs", admin_start_hotspot},
        {"/stop_hs", admin_stop_hotspot},
        {"/do_flash", admin_flash_firmware},
        {"/set_password", admin_set_password},
    };
    return endpoints;
}
