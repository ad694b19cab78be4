// The daemon's entry: wires every subsystem's real operations into the
// start-up sequence. Keep this a plain list of assignments.
//
// Hooks are wired one way: each subsystem exposes install_<x>_hooks(XHooks)
// taking the whole struct by value and keeps it under a lock (Guarded), and
// every use takes a copy. A lock rather than "set once before the threads
// start" because the restart hooks arrive after the FIFO reader already
// runs, and tests replace hooks between cases; a copy per use costs nothing
// beside the commands a hook runs. Each struct is built here once, and an
// operation that several of them need is written once above.
#include <sys/reboot.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "captive_dns/captive_dns_server.h"
#include "captive_dns/forwarded_names.h"
#include "controller/scontroller.h"
#include "controller/sctrl_broadcast.h"
#include "controller/sctrl_dhcp_option.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_radio.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_wifi_settings.h"
#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/env.h"
#include "core/exit_signals.h"
#include "core/maintenance.h"
#include "core/paths.h"
#include "core/restart.h"
#include "core/self_reexec.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/uptime_refresh.h"
#include "core/version_check.h"
#include "core/worker_threads.h"
#include "firewall/captive_chains.h"
#include "firewall/dnsmasq_owned.h"
#include "firewall/flow_offloading.h"
#include "firewall/walled_garden_names.h"
#include "portal/admin_context.h"
#include "portal/captive_api_setup.h"
#include "portal/portal_handler.h"
#include "portal/portal_secrets.h"
#include "portal/radius_replies.h"
#include "radius/daemon_client.h"
#include "radius/messages.h"
#include "radius/radius.h"
#include "sessions/accounting_pass.h"
#include "sessions/fifo_reader.h"
#include "sessions/firewall_restore.h"
#include "sessions/session_backup.h"
#include "sessions/session_backup_recovery.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "web/webserver.h"

namespace {

// Operations that more than one hook struct or service needs, written once.
void captive_chains_in() { DoNAT(); }
// The hotspot stays enabled (the process ends, the router restarts, the
// chains come back): nothing forwards from the LAN until they stand again.
void captive_chains_out() { UndoNAT(LanAfterUndo::closed); }
// The administrator switches the hotspot off: a plain router.
void hotspot_off() { UndoNAT(LanAfterUndo::open); }
bool wan_has_address() { return sctrl_wan_ip().has_value(); }
std::optional<std::string> newest_version() { return latest_version(); }

std::string firmware_update_command() {
    std::shared_ptr<const Settings> settings = current_settings();
    return settings ? settings->update_command : std::string();
}

std::optional<std::string> follow_captive_api(const Settings& settings, double total_memory_mib) {
    return captive_api_follow(settings, total_memory_mib, SSL_CERT_PATH, dnsmasq_owned_file());
}

void restart_router() {
    sync();
    env().sleep_ms(2000);
    reboot(RB_AUTOBOOT);
}

MaintenanceActions maintenance_actions() {
    MaintenanceActions a;
    a.accounting_on = [](bool test) {
        if (radius_client* client = radius_daemon_client()) {
            if (test) {
                radius_send_server_probe(client);
            } else {
                radius_send_accounting_on(client, radius_daemon_nas());
            }
        }
    };
    a.radius_online = radius_online;
    a.radius_online_clear = radius_online_clear;
    a.radius_status_refresh = radius_status_refresh;
    a.accounting_pass = [] { accounting_pass(1); };
    a.device_info_refresh = [] { device_info_refresh(*current_settings()); };
    a.wan_has_address = wan_has_address;
    a.controller_setup_due = [] { return !sctrl_public_address_known(); };
    a.controller_setup = scontroller_setup_retry;
    a.set_utc_time = sctrl_set_utc_time;
    a.latest_version = newest_version;
    a.auto_update = [] { return current_settings()->auto_update; };
    a.update_command = firmware_update_command;
    a.radius_queue_full_alarm = [] { radius_queue_full_alarm(radius_daemon_client()); };
    a.firewall_table_check = [] {
        firewall_restore_when_lost(current_settings()->walled_garden_name_timeout);
    };
    // fw4's flowtable; the legacy firewall's offloading is not looked at.
    a.flow_offloading_check = [] {
        if (current_settings()->firewall_backend == "nftables") flow_offloading_refuse();
    };
    a.wait_for_next_tick = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    return a;
}

// SIGHUP: every session goes on in the re-executed daemon.
void reload_in_place() {
    session_backup_write();
    reexecute_in_reload_mode();
}

void start_exit_handling() {
    RestartHooks hooks;
    hooks.undo_nat = captive_chains_out;
    hooks.accounting_pending = [] {
        radius_client* client = radius_daemon_client();
        return client != nullptr && radius_accounting_outstanding(client) > 0;
    };
    install_restart_hooks(hooks);
    exit_signals_watch(reload_in_place);
}

AdminHooks admin_hooks_of_the_daemon() {
    AdminHooks hooks;
    hooks.records_changed = [] { sctrl_state().records_changed = 1; };
    hooks.start_hotspot = captive_chains_in;
    hooks.stop_hotspot = hotspot_off;
    hooks.reboot = restart_router;
    hooks.reload_keeping_sessions = reload_in_place;
    hooks.read_radio_info = sctrl_read_radio_info;
    hooks.refresh_lan_dns = [] { sctrl_read_lan_dhcp_option(); };
    hooks.captive_api_follow = [](const Settings& settings) {
        return follow_captive_api(settings, daemon_state().total_memory_mib);
    };
    return hooks;
}

// The Accounting Stop stays the RADIUS client's.
TeardownHooks teardown_hooks_of_the_daemon() {
    TeardownHooks hooks;
    hooks.broadcast_logout = sctrl_broadcast_logout;
    return hooks;
}

SctrlSettingsHooks controller_settings_hooks_of_the_daemon() {
    SctrlSettingsHooks hooks;
    hooks.undo_nat = captive_chains_out;
    hooks.reboot = restart_router;
    hooks.update_available = update_available;
    hooks.latest_version = newest_version;
    hooks.update_command = firmware_update_command;
    return hooks;
}

CaptiveDnsConfig captive_dns_config_of_the_daemon() {
    CaptiveDnsConfig config;
    config.forwarded = [](std::string_view name) { return forwarded_names_now().covers(name); };
    config.logged_in = [](const std::string& address) {
        const std::optional<Session> session = session_copy(session_find_by_ip(address));
        return session && session_active(*session);
    };
    return config;
}

bool start_web_server(const WebOptions& options) {
    static std::string document_root;
    std::vector<const char*> pairs;
    for (const auto& [name, value] : options) {
        if (name == "document_root") document_root = value;
        pairs.push_back(name.c_str());
        pairs.push_back(value.c_str());
    }
    pairs.push_back(nullptr);
    return web_start(portal_request_handler, document_root.data(), pairs.data()) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    StartupServices s;

    s.controller_transport_init = [] { return sctrl_init(); };
    s.wan_has_address = wan_has_address;
    s.controller_setup = [] { scontroller_setup(); };

    s.fifo_reader_start = [](int dnsmasq_fd, int hostapd_fd) {
        start_worker([=] { fifo_reader_thread(dnsmasq_fd, hostapd_fd); });
    };
    s.session_table_clear = session_table_clear;
    s.session_slots_preallocate = [](LanClass lan_class) { session_table_preallocate(lan_class); };
    session_backup_keep_at(BACKUP_FILE_PATH);
    s.earlier_run_take_over = [](std::optional<int> max_age_seconds) {
        earlier_run_take_over(BACKUP_FILE_PATH, max_age_seconds, DEVICE_WHITELIST_PATH);
    };

    s.do_nat = captive_chains_in;
    s.undo_nat = captive_chains_out;
    install_teardown_hooks(teardown_hooks_of_the_daemon());
    walled_garden_names_keep_in(&dnsmasq_owned_file());

    s.radius_create = [] { return radius_daemon_create() == 0; };
    s.radius_set_servers = [](const RadiusParams& p) {
        radius_daemon_set_servers(p.server, p.server2, p.auth_port, p.acct_port, p.secret);
        radius_require_message_authenticator(radius_daemon_client(),
                                             p.require_message_authenticator);
    };
    s.radius_set_handlers = [] { portal_radius_handlers_register(radius_daemon_client()); };
    s.radius_queue_full_clear = [] { radius_queue_full = 0; };
    s.radius_receive_start = [] {
        start_worker([] { radius_receive_loop(radius_daemon_client(), nullptr); });
    };

    s.refresh_uptime = [] { refresh_uptime(); };
    s.clock_refresh = clock_seconds_refresh;
    s.exit_signals_catch = exit_signals_catch;
    s.exit_handling_start = start_exit_handling;
    s.maintenance_start = [] { start_worker([] { maintenance_thread(maintenance_actions()); }); };

    install_admin_hooks(admin_hooks_of_the_daemon());
    install_sctrl_settings_hooks(controller_settings_hooks_of_the_daemon());
    s.portal_secrets_prepare = portal_secrets_prepare;
    s.captive_api_setup = [](double total_memory_mib) {
        follow_captive_api(*current_settings(), total_memory_mib);
    };
    s.captive_dns_start = [] {
        start_worker([] { captive_dns_thread(captive_dns_config_of_the_daemon()); });
    };
    s.web_start = start_web_server;

    s.wait_workers = join_workers;

    env().exit_process(hotspot_main(argc, argv, s));
}
