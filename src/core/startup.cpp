#include "core/startup.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/admin_token.h"
#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/device_info.h"
#include "core/dns_filter_line.h"
#include "core/env.h"
#include "core/event_notify.h"
#include "core/fast_roaming.h"
#include "core/firewall_blockall_rule.h"
#include "core/host_io.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "core/port_bookkeeping.h"
#include "core/runners.h"
#include "core/port_holders.h"
#include "core/self_reexec.h"
#include "core/startup_files.h"
#include "core/startup_router.h"
#include "core/str_utils.h"
#include "core/uci.h"
#include "core/version.h"
#include "core/wan_description.h"
#include "firewall/blockall_rules_delete.h"
#include "firewall/captive_plan.h"
#include "firewall/dnsmasq_conf.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "firewall/iptables_backend.h"
#include "firewall/walled_garden_names.h"
#include "firewall/whitelist_host.h"
#include "web/webserver.h"

namespace {

// Whether the previous run's chains are complete: then its clients keep
// their rules.
bool earlier_chains_complete() {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    return firewall_backend().captive_installed();
}

// How long an address resolved for a walled-garden name stays let through.
constexpr unsigned WALLED_GARDEN_NAME_TIMEOUT_S = 3600;

// The captive chains stand now: they alone decide who passes. A run
// killed while it installed them may have left the LAN's guard beside them.
void lan_forwarding_open() {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    firewall_backend().open_lan_forwarding();
}

bool is_version_flag(const char* arg) { return !strcmp(arg, "-v") || !strcmp(arg, "--version"); }
bool is_reload_flag(const char* arg) { return !strcmp(arg, "-r") || !strcmp(arg, "--reload"); }
bool is_foreground_flag(const char* arg) {
    return !strcmp(arg, "-f") || !strcmp(arg, "--foreground");
}

struct StartFlags {
    bool reload = false;
    bool foreground = false;
};

// "-r" and "-f" in any order; any other argument makes a plain start of
// the whole command line, as a lone unknown argument always did.
StartFlags start_flags(int argc, char** argv) {
    StartFlags flags;
    for (int i = 1; i < argc; ++i) {
        if (is_reload_flag(argv[i])) {
            flags.reload = true;
        } else if (is_foreground_flag(argv[i])) {
            flags.foreground = true;
        } else {
            return StartFlags{};
        }
    }
    return flags;
}

// Everything one start needs to carry between its phases.
struct Startup {
    Startup(const StartupServices& services, const StartupPaths& paths)
        : services(services), paths(paths) {}

    const StartupServices& services;
    const StartupPaths& paths;
    DaemonState& state = daemon_state();
    std::shared_ptr<const Settings> settings;
    bool in_service = false;  // forked into the background: the full progress log
    bool reexecuted = false;  // the service's own process, re-executed in reload mode
    bool foreground = false;  // "-f": the service manager's process, whatever is_service says
    RadiusParams radius;
    int dnsmasq_fd = -1;
    int hostapd_fd = -1;

    bool reload() const { return state.reload_mode.load() != 0; }
    void service_progress(const char* text) const {
        if (in_service) log_progress("%s", text);
    }
};

void pause_seconds(int seconds) {
    for (int i = 0; i < seconds; ++i) env().sleep_ms(1000);
}

// Cloud URL migration; the login-page URL in effect and its host.
void take_login_page_url(Startup& s) {
    std::string url = s.settings->hotspot_srv_addr;
    if (url.find(deployment().retired_login_host) != std::string::npos) {
        url = deployment().login_url;
        settings_set_and_dump("hotspot_srv_addr", url, s.paths.config);
        auto migrated = std::make_shared<Settings>(*s.settings);
        migrated->hotspot_srv_addr = url;
        s.settings = migrated;
        settings_make_current(migrated);
    }
    s.state.login_page_url = url;
    if (std::optional<UrlHostPort> parts = url_host_port(url, 256)) {
        s.state.login_page_host = parts->host;
    }
}

void take_runtime_copies(Startup& s) {
    const Settings& c = *s.settings;
    s.state.auth_encr = c.auth_encr;
    s.state.interval = c.interval;
    s.state.hotspot_enabled = c.autostart;
    s.state.http_port = c.http_port;
    s.state.ssl_port = c.ssl_port;
    s.state.enc_login = c.enc_login;
    s.state.hs_login = c.hs_login;
    s.state.dns_web_filtering = c.dns_web_filtering;
    s.state.radius_timeout = radius_timeout_seconds(c);
    conf_replace_line("server=", dns_filter_line(c.dns_web_filtering, c.dns_web_filter_ip),
                      s.paths.dnsmasq_conf);
}

// The router's firewall, chosen once by the setting: every firewall
// operation from here on goes through it. With the hotspot enabled the LAN
// is closed before anything else: until the captive chains stand (a reload
// or a killed run finds them standing), nothing is forwarded from it. The
// guard goes in after the walled garden's start-up chains, so that it comes
// first in the router's forwarding. An earlier run's firewall of the other
// kind goes only once this one's guard stands.
void prepare_firewall(Startup& s) {
    const Settings& settings = *s.settings;
    firewall_backend_install(firewall_backend_named(settings.firewall_backend));
    {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        FirewallBackend& backend = firewall_backend();
        backend.prepare_walled_garden(settings.walled_garden_name_timeout);
        if (!s.reload()) {
            backend.install_admin_redirects();
            for (const std::string& address : deployment().always_whitelisted)
                whitelist_host(WHITELIST_ADD, address);
        }
        if (settings.autostart == 1 && !backend.captive_installed()) {
            backend.close_lan_forwarding(
                lan_side_devices(s.state.lan_bridge, s.state.wireless_interfaces));
        }
    }
    firewall_backend_remove_others(settings.firewall_backend);
}

// Start-up up to the loaded configuration: router preparation and settings.
// false when the configuration cannot be used.
bool prepare_router_and_load(Startup& s) {
    startup_wireless_mode();
    s.services.controller_transport_init();
    startup_dns_forwarding();
    startup_reset_modem();
    if (!s.reload()) pause_seconds(10);
    log_progress("Start 0");
    if (!settings_load(s.paths.config) || !current_settings()) {
        fprintf(stderr, "Cannot load the configuration file %s\n", s.paths.config.c_str());
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Cannot load the configuration file %s", s.paths.config.c_str());
        return false;
    }
    s.settings = current_settings();
    set_wan_description({" ", " ", " ", " ", " ", " "});
    // The LAN's devices first: the firewall needs them to close the LAN.
    s.state.lan_bridge = startup_lan_bridge();
    s.state.wireless_interfaces = startup_wireless_interfaces();
    prepare_firewall(s);
    take_login_page_url(s);
    take_runtime_copies(s);
    // Thirteen one-second pauses, once the LAN is closed.
    if (!s.reload()) pause_seconds(13);
    return true;
}

void identify_router(Startup& s) {
    log_progress("Step 1");
    log_progress("%s", s.state.lan_bridge.c_str());
    s.state.nas_mac_id = s.services.mac_of_interface(s.state.lan_bridge);
    s.services.radius_queue_full_clear();

    log_progress("Step 2");
    admin_token_renew();
    s.services.portal_secrets_prepare();

    log_progress("Step 3");
    read_file_to_str(s.paths.login_page, s.state.login_page);
    read_file_to_str(s.paths.admin_page, s.state.admin_page);
    set_whitelist_text(whole_file_or_exit(s.paths.whitelist, "File error /etc/whitelist.tx"));
    walled_garden_names_follow(s.paths.whitelist);
    set_device_whitelist_text(
        whole_file_or_exit(s.paths.device_whitelist, "File error /etc/devwhitelist.txt"));

    log_progress("Step 4");
    s.state.router_model = router_model(s.paths.cpuinfo);
    startup_lan_mac_for_model(s.state.router_model);
    s.services.refresh_uptime();
    device_info_refresh(*s.settings);
    port_bookkeeping();
    wan_describe();
}

// false on the fatal unresolvable gateway address.
bool prepare_radius_and_fifos(Startup& s) {
    log_progress("Step 5");
    const Settings& c = *s.settings;
    s.radius.auth_port = c.rad_authport;
    s.radius.acct_port = c.rad_acctport;
    s.radius.secret = c.rad_secret;
    s.radius.server = c.rad_server;
    s.radius.server2 = ipv4_valid(c.rad_server2) ? c.rad_server2 : "";
    s.radius.require_message_authenticator = c.rad_require_message_authenticator == 1;
    s.state.nas_mac_id_radius = s.state.nas_mac_id;

    log_progress("Step 6");
    std::optional<in_addr> nas = s.services.resolve_host(c.gw_addr);
    if (!nas) {
        printf("Invalid nasip address: %s!", c.gw_addr.c_str());
        fflush(stdout);
        return false;
    }
    s.state.nas_address = *nas;
    log_progress("Step 7");
    log_progress("Step 8");
    s.services.clock_refresh();

    log_progress("Step 9");
    s.dnsmasq_fd = open_event_fifo(s.paths.dnsmasq_fifo);
    if (s.dnsmasq_fd >= 0) {
        log_progress("OPEN DNSMASQ FIFO: %d", s.dnsmasq_fd);
        s.hostapd_fd = open_event_fifo(s.paths.hostapd_fifo);
        if (s.hostapd_fd >= 0)
            log_progress("OPEN HOSTAPD FIFO: %d", s.hostapd_fd);
        else
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "CAN'T OPEN HOSTAPD FIFO");
    } else {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "CAN'T OPEN DNSMASQ FIFO");
    }
    startup_reset_modem();
    return true;
}

void enter_background(Startup& s) {
    if (s.foreground) {
        s.in_service = true;
        return;
    }
    if (s.settings->is_service == 0) return;
    if (s.reexecuted) {
        s.in_service = true;
        return;
    }
    switch (env().fork_background()) {
        case Env::ForkSide::parent:
            log_progress("Exit parent proc");
            env().exit_process(0);
            return;
        case Env::ForkSide::child:
            s.services.become_session_leader();
            s.in_service = true;
            return;
        case Env::ForkSide::failed:
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                        "fork failed, staying in the foreground");
            return;
    }
}

// false when the RADIUS client cannot be created.
bool start_radius(Startup& s) {
    s.services.fifo_reader_start(s.dnsmasq_fd, s.hostapd_fd);
    s.service_progress("Step 11");
    s.state.total_memory_mib = total_memory_mib(s.paths.meminfo);
    if (s.in_service) log_progress("TOTAL MEMORY = %f", s.state.total_memory_mib);

    s.service_progress("Step 12");
    if (!s.services.radius_create()) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "Failed to create radius");
        printf("Failed to create radius\n");
        fflush(stdout);
        return false;
    }
    s.service_progress("Step 13");
    s.services.radius_set_servers(s.radius);
    s.service_progress("Step 14");
    s.services.radius_set_handlers();
    if (s.in_service) s.services.ignore_alarm_signal();
    s.service_progress("Step 15");
    return true;
}

void set_up_controller(Startup& s) {
    s.services.session_table_clear();
    if (wan_interface_name().empty()) {
        log_progress("unable get wan interface");
        return;
    }
    if (s.services.wan_has_address()) {
        log_progress("Start scontroller_setup()");
        s.services.controller_setup();
        log_progress("End scontroller_setup()");
        s.state.controller_active = 1;
    } else {
        s.state.controller_active = 0;
    }
}

void size_lan_and_slots(Startup& s) {
    LanClass lan_class = lan_class_of(s.state.total_memory_mib);
    lan_size_by_memory(lan_class);
    if (lan_class != LanClass::small) fast_roaming_setup(s.state.wireless_interfaces);
    s.services.session_slots_preallocate(lan_class);
}

// The router firewall's BlockAll rule (in its configuration) keeps the LAN
// closed from boot until the daemon's own guard or captive chains do; its
// live copies go once the chains stand, or at once with the hotspot off,
// when the daemon's guard goes as well: a plain router.
void install_captive_chains(Startup& s) {
    s.service_progress("Step 16");
    s.service_progress("Step 17");
    firewall_blockall_rule();
    if (s.state.hotspot_enabled != 1) {
        lan_forwarding_open();
        blockall_rules_delete();
        return;
    }
    if (s.reload()) {
        s.service_progress("Start ReloadHS()");
        ReloadHS(s.services);
        s.service_progress("End ReloadHS()");
        return;
    }
    s.service_progress("Start DoNAT()");
    // A run that ended without UndoNAT (killed, crashed) left its chains and
    // its clients' rules: they are kept, as in reload mode, and its sessions
    // taken over or ended.
    if (earlier_chains_complete()) {
        lan_forwarding_open();
    } else {
        s.services.do_nat();
    }
    blockall_rules_delete();
    s.service_progress("End DoNAT()");
    s.services.earlier_run_take_over(PLAIN_START_BACKUP_MAX_AGE_SECONDS);
}

// One line for each port of the web server that another process holds,
// naming it.
void log_ports_held(const WebOptions& options, const std::string& proc) {
    for (const auto& [name, value] : options) {
        if (name != "listening_ports") continue;
        for (int port : listening_port_numbers(value)) {
            if (std::optional<std::string> holder = tcp_port_holder(port, proc)) {
                log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                            "Cannot listen on port %d: held by %s", port, holder->c_str());
            }
        }
    }
}

// false when the web server cannot start (the captive chains are then out,
// the LAN closed).
bool serve_and_wait(Startup& s) {
    s.services.exit_handling_start();
    s.services.maintenance_start();
    s.services.radius_receive_start();
    s.services.captive_api_setup(s.state.total_memory_mib);
    s.services.captive_dns_start();
    const WebOptions web_options = web_options_for(s.state.total_memory_mib);
    if (!s.services.web_start(web_options)) {
        log_ports_held(web_options, s.paths.proc);
        printf("Cannot start web server, fatal exit\n");
        fflush(stdout);
        // No portal to redirect to: the chains go, the LAN stays closed.
        if (s.state.hotspot_enabled == 1) {
            s.services.undo_nat();
            s.state.hotspot_enabled = 0;
        }
        return false;
    }
    if (uci_get("wireless.radio0.hidden").value_or("") == "1")
        run_command("/etc/init.d/hiddessid show_ssid");
    s.services.wait_workers();
    log_progress("HS 1");
    if (s.state.controller_active) s.services.controller_wait();
    log_progress("HS 2");
    while (s.services.keep_running()) env().sleep_ms(1000);
    return true;
}

}  // namespace

void ReloadHS(const StartupServices& services) {
    if (earlier_chains_complete()) {
        lan_forwarding_open();
    } else {
        services.undo_nat();
        services.do_nat();
    }
    blockall_rules_delete();
    services.earlier_run_take_over(std::nullopt);
    daemon_state().reload_mode = 0;
}

WebOptions web_options_for(double total_memory_mib) {
    const std::string http = std::to_string(PORTAL_HTTP_PORT);
    const std::string https = std::to_string(PORTAL_HTTPS_PORT) + "s";
    if (total_memory_mib <= 50)
        return {{"listening_ports", "80," + http + ",[::]:80,[::]:" + http},
                {"num_threads", "3"},
                {"document_root", WEB_ROOT},
                {"access_control_allow_origin", CLOUD_ADMIN_ORIGIN}};
    return {{"listening_ports",
             "80," + http + "," + https + ",[::]:80,[::]:" + http + ",[::]:" + https},
            {"num_threads", "8"},
            {"ssl_certificate", SSL_CERT_PATH},
            {"document_root", WEB_ROOT},
            {"access_control_allow_origin", CLOUD_ADMIN_ORIGIN}};
}

int hotspot_main(int argc, char** argv, const StartupServices& services,
                 const StartupPaths& paths) {
    if (argc == 2 && is_version_flag(argv[1])) {
        printf("%s\n", CURRENT_VERSION);
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "--notify"))
        return event_notify(argc - 2, argv + 2, paths.dnsmasq_fifo, paths.hostapd_fifo);
    deployment_load(paths.deployment);
    Startup s{services, paths};
    const StartFlags flags = start_flags(argc, argv);
    s.state.reload_mode = flags.reload ? 1 : 0;
    s.foreground = flags.foreground;
    s.reexecuted = take_reexecuted_mark();
    services.exit_signals_catch();

    if (!prepare_router_and_load(s)) return -1;
    identify_router(s);
    if (!prepare_radius_and_fifos(s)) return -1;
    enter_background(s);
    if (!start_radius(s)) return -1;
    set_up_controller(s);
    size_lan_and_slots(s);
    install_captive_chains(s);
    return serve_and_wait(s) ? 0 : -1;
}
