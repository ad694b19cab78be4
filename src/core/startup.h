// The daemon's start-up sequence and main loop. Operations of other
// subsystems are reached through StartupServices, which the entry fills with
// the real functions and tests with recording fakes, so the whole sequence
// runs inside a test process (sleeps, forks and exits go through env()).
#pragma once

#include <netinet/in.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lan_size.h"
#include "core/paths.h"
#include "core/settings.h"

// A plain start takes over the sessions of a backup at most this old.
inline constexpr int PLAIN_START_BACKUP_MAX_AGE_SECONDS = 120;

// What the RADIUS client is given at start-up.
struct RadiusParams {
    int auth_port = 1812;
    int acct_port = 1813;
    std::string secret;
    std::string server;
    std::string server2;  // empty unless the setting is a valid dotted quad
    std::string bind_address = "0.0.0.0";
    int coa_port = 3799;     // fixed; the rad_coaport setting is not used
    int nas_port_type = 19;  // wireless
    std::string called_id = "called id";
    std::string nas_name = "TolvarinMesh";
    bool require_message_authenticator = false;  // rad_require_message_authenticator = 1
};

// Option name and value pairs, in order.
using WebOptions = std::vector<std::pair<std::string, std::string>>;

// Each member defaults to doing nothing (or succeeding) until its subsystem
// wires the real function in tolvarinmesh.cpp. Platform members default to
// the real system calls.
struct StartupServices {
    // Platform.
    std::function<std::string(const std::string& interface)> mac_of_interface;
    std::function<std::optional<in_addr>(const std::string& host)> resolve_host;
    std::function<void()> become_session_leader;
    std::function<void()> ignore_alarm_signal;

    // Multi-AP controller.
    std::function<bool()> controller_transport_init = [] { return true; };
    std::function<bool()> wan_has_address = [] { return false; };
    std::function<void()> controller_setup = [] {};
    std::function<void()> controller_wait = [] {};

    // Sessions.
    std::function<void(int dnsmasq_fd, int hostapd_fd)> fifo_reader_start = [](int, int) {};
    std::function<void()> session_table_clear = [] {};
    std::function<void(LanClass)> session_slots_preallocate = [](LanClass) {};
    // What an earlier run left: its sessions restored where their rules
    // stand and the backup is young enough (any age without a limit), the
    // others stopped; rules without a session removed.
    std::function<void(std::optional<int> max_age_seconds)> earlier_run_take_over =
        [](std::optional<int>) {};

    // RADIUS client.
    std::function<bool()> radius_create = [] { return true; };
    std::function<void(const RadiusParams&)> radius_set_servers = [](const RadiusParams&) {};
    std::function<void()> radius_set_handlers = [] {};
    std::function<void()> radius_queue_full_clear = [] {};
    std::function<void()> radius_receive_start = [] {};

    // Captive chains; out with the LAN kept closed (they are made anew).
    std::function<void()> do_nat = [] {};
    std::function<void()> undo_nat = [] {};

    // Orderly exits and the signals once the router is taken over.
    std::function<void()> exit_handling_start = [] {};
    // Signals noted (not acted on) from the start of a daemon run.
    std::function<void()> exit_signals_catch = [] {};

    // Portal and administration: the operator key and the setup code.
    std::function<void()> portal_secrets_prepare = [] {};

    // Maintenance.
    std::function<void()> refresh_uptime = [] {};
    std::function<void()> clock_refresh = [] {};
    std::function<void()> maintenance_start = [] {};

    // The captive DNS server's thread, beside the web server.
    std::function<void()> captive_dns_start = [] {};

    // The captive-portal API in service and announced, or neither, for the
    // router's memory; before the web server starts.
    std::function<void(double total_memory_mib)> captive_api_setup = [](double) {};
    // Web server with the portal handler; false when it did not start.
    std::function<bool(const WebOptions&)> web_start = [](const WebOptions&) { return true; };

    // Main loop: join the FIFO, maintenance and RADIUS receive threads;
    // keep_running is asked once a second afterwards (tests stop the loop).
    std::function<void()> wait_workers = [] {};
    std::function<bool()> keep_running = [] { return true; };

    StartupServices();
};

// Files start-up reads or creates.
struct StartupPaths {
    std::string config = CONFIG_FILE_PATH;
    std::string login_page = LOGIN_PAGE_PATH;
    std::string admin_page = ADMIN_PAGE_PATH;
    std::string whitelist = WHITELIST_PATH;
    std::string device_whitelist = DEVICE_WHITELIST_PATH;
    std::string dnsmasq_conf = DNSMASQ_CONF_PATH;
    std::string dnsmasq_fifo = DNSMASQ_FIFO_PATH;
    std::string hostapd_fifo = HOSTAPD_FIFO_PATH;
    std::string cpuinfo = CPUINFO_PATH;
    std::string meminfo = MEMINFO_PATH;
    std::string deployment = DEPLOYMENT_FILE_PATH;
    std::string proc = "/proc";
};

// The daemon's entry. Arguments: "-v"/"--version" alone; "--notify ..."
// (event_notify.h); otherwise "-r"/"--reload" and "-f"/"--foreground" (stay
// in the foreground as the service manager's process, whatever is_service
// says) in any order. Returns the process status: 0 after "--version", the
// notify mode's status, -1 (255) on a fatal start-up error; other exits go
// through env().
int hotspot_main(int argc, char** argv, const StartupServices& services,
                 const StartupPaths& paths = StartupPaths());

// Reload-mode start of an enabled hotspot: reinstalls the captive chains only
// when the previous run's are incomplete (the LAN closed meanwhile), takes
// the router firewall's BlockAll copies away once they stand, takes over the
// previous run's sessions (whatever the backup's age) and leaves reload mode.
void ReloadHS(const StartupServices& services);

// The web server options for the router's memory: the portal's ports on
// IPv4 and, each on a socket of its own, on IPv6.
WebOptions web_options_for(double total_memory_mib);
