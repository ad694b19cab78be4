/*
 * Drives hotspot_main end to end against a RecordingEnv that scripts shell command output and
 * records the commands, logs, sleeps, exits and fork side. Every StartupServices hook is a lambda
 * that appends its name to calls. SetUp builds one healthy router: configuration, pages,
 * whitelists, dnsmasq file, FIFO paths and uci and iptables answers. Each test adjusts that, calls
 * run, and checks the progress lines, the order of service calls against commands, the total sleep
 * and the daemon state left behind. Looped tests call fresh() between cases so each starts from
 * the same router.
 */
#include "core/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>

#include "core/admin_token.h"
#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/host_io.h"
#include "core/self_reexec.h"
#include "core/settings.h"
#include "firewall/firewall_backend.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

// Prefix that marks the start-up's progress lines in the recorded log; progress() keeps only lines
// that begin with it and strips it off.
const char* const PROGRESS = "6|TolvarinMeshInf: 0: ";

// Appends extra after the base keys, so a repeated key overrides the base one. For example,
// "gw_addr = nowhere ;" added here makes the start report "Invalid nasip address: nowhere!", so
// the later value is the one read.
std::string config_text(const std::string& extra) {
    return "[configuration]\nhotspot_srv_addr = http://login.hotspot.example/login ;\n"
           "gw_addr = 10.200.0.1 ;\nautostart = 1 ;\nrad_server = 10.0.0.5 ;\n"
           "rad_server2 = none ;\nrad_secret = s ;\n" +
           extra;
}

// Each test gets a fresh TempDir, paths, services and recording environment. Results are read back
// from calls, called_at, fifo_fds, radius, web_options and printed.
class StartupTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Drops any settings a previous run made current, so every run loads the configuration
        // file written below.
        settings_make_current(nullptr);
        // Reload mode and controller activity live in a global daemon state, so they are zeroed
        // here or one test's run would leak into the next.
        daemon_state().reload_mode = 0;
        daemon_state().controller_active = 0;
        paths.config = dir.write("config.ini", config_text(""));
        paths.login_page = dir.write("login.html", "<form>login</form>");
        paths.admin_page = dir.write("admin.html", "<p>admin</p>");
        paths.whitelist = dir.write("whitelist.txt", "example.org\n");
        paths.device_whitelist = dir.write("devwhitelist.txt", "");
        paths.dnsmasq_conf = dir.write("dnsmasq.conf", "domain-needed\n#server=old\n");
        // The FIFO and deployment paths are only named, not created; the start-up itself opens or
        // creates what it needs.
        paths.dnsmasq_fifo = dir.file("new_macs");
        paths.hostapd_fifo = dir.file("hostapd_macs");
        paths.deployment = dir.file("deployment.ini");
        paths.cpuinfo = dir.write("cpuinfo", "system type : x\nmachine : Test Router\n");
        // 64 MiB is written as "MemTotal:  65536 kB", which the start reports as "TOTAL MEMORY =
        // 64.000000" and passes on as captive_api_setup 64.
        memory_mib(64);

        // The dnsmasq server list already forwards the cloud AP host to the gateway, so a normal
        // start adds no list entry.
        uci("dhcp.@dnsmasq[0].server", "8.8.8.8 /" + std::string(CLOUD_AP_HOST) + "/10.200.0.1");
        answer("brctl show |  grep -v '^\\t' | awk '{print $1}' | awk '{if(NR>1)print}'",
               "br-lan\n");
        answer("iwinfo | grep -v '^ ' | awk '{print $1}' |  grep -v '^$'",
               "wlan0\nwlan1\nwlan0-1\n");
        // PRE_WHITELIST is reported missing, so the start creates it. FORW_WHITELIST below is
        // listed and already referenced from FORWARD, so it is not created again.
        answer("iptables -t nat -L PRE_WHITELIST -nv 2>&1",
               "iptables: No chain/target/match by that name.\n");
        answer("iptables -L FORW_WHITELIST -nv 2>&1", "Chain FORW_WHITELIST (1 references)\n");
        answer("iptables -L FORWARD -nv", "  0 0 FORW_WHITELIST all\n");
        uci("network.wan._orig_ifname", "eth1");
        // With the /22 netmask below, a limit of 1022 fits the 64 MiB memory class; a smaller
        // limit makes the start resize the LAN and exit early.
        uci("dhcp.lan.limit", "1022");
        uci("network.lan.netmask", "255.255.252.0");
        // The firewall listing includes the BlockAll rule, whose iptables rules the start deletes
        // once the captive chains are in place.
        answer("uci -q show firewall",
               "firewall.@rule[0]=rule\nfirewall.@rule[0].name='Allow SSH'\n"
               "firewall.@rule[1]=rule\nfirewall.@rule[1].name='Allow DHCP'\n"
               "firewall.@rule[2]=rule\nfirewall.@rule[2].name='BlockAll'\n");
        uci("wireless.default_radio0.mobility_domain", "d0ba");
        uci("wireless.default_radio1.mobility_domain", "d0ba");

        // The bool form of record returns its fixed result and does not note the command count.
        record(services.controller_transport_init, "controller_transport_init", true);
        services.mac_of_interface = [this](const std::string& name) {
            calls.push_back("mac_of_interface " + name);
            return std::string("AA-BB-CC-DD-EE-FF");
        };
        // Only dotted IPv4 literals resolve, since inet_aton accepts nothing else; a host name
        // such as "nowhere" yields nullopt, and the start ends on an invalid gateway.
        services.resolve_host = [](const std::string& host) -> std::optional<in_addr> {
            in_addr address{};
            if (inet_aton(host.c_str(), &address)) return address;
            return std::nullopt;
        };
        services.become_session_leader = [this] { calls.push_back("become_session_leader"); };
        services.ignore_alarm_signal = [this] { calls.push_back("ignore_alarm_signal"); };
        services.wan_has_address = [this] {
            calls.push_back("wan_has_address");
            return wan_address;
        };
        record(services.controller_setup, "controller_setup");
        record(services.controller_wait, "controller_wait");
        // Keeps the two descriptors the start hands over so TearDown can close them; an unopened
        // FIFO arrives as -1.
        services.fifo_reader_start = [this](int dnsmasq_fd, int hostapd_fd) {
            calls.push_back("fifo_reader_start");
            fifo_fds = {dnsmasq_fd, hostapd_fd};
        };
        record(services.session_table_clear, "session_table_clear");
        services.session_slots_preallocate = [this](LanClass lan_class) {
            calls.push_back("session_slots_preallocate " +
                            std::to_string(static_cast<int>(lan_class)));
        };
        services.earlier_run_take_over = [this](std::optional<int> max_age_seconds) {
            calls.push_back("earlier_run_take_over " +
                            (max_age_seconds ? std::to_string(*max_age_seconds) : "any age"));
        };
        record(services.exit_signals_catch, "exit_signals_catch");
        record(services.exit_handling_start, "exit_handling_start");
        services.radius_create = [this] {
            calls.push_back("radius_create");
            return radius_ok;
        };
        services.radius_set_servers = [this](const RadiusParams& p) {
            calls.push_back("radius_set_servers");
            radius = p;
        };
        record(services.radius_set_handlers, "radius_set_handlers");
        record(services.radius_queue_full_clear, "radius_queue_full_clear");
        record(services.radius_receive_start, "radius_receive_start");
        record(services.do_nat, "do_nat");
        record(services.undo_nat, "undo_nat");
        record(services.refresh_uptime, "refresh_uptime");
        record(services.clock_refresh, "clock_refresh");
        record(services.maintenance_start, "maintenance_start");
        record(services.captive_dns_start, "captive_dns_start");
        services.captive_api_setup = [this](double total_memory_mib) {
            calls.push_back("captive_api_setup " +
                            std::to_string(static_cast<int>(total_memory_mib)));
        };
        services.web_start = [this](const WebOptions& options) {
            calls.push_back("web_start");
            web_options = options;
            return web_ok;
        };
        record(services.wait_workers, "wait_workers");
        // Returning false ends the main loop at once, so hotspot_main returns after start-up and
        // the tests can inspect its effects.
        services.keep_running = [] { return false; };
    }

    // Resets the process-wide settings and deployment so values loaded from one test's files do
    // not reach the next test.
    void TearDown() override {
        close_fifos();
        settings_make_current(nullptr);
        deployment_set(Deployment{});
    }

    void close_fifos() {
        // Negative descriptors stand for FIFOs that were never opened and are skipped.
        for (int fd : fifo_fds)
            if (fd >= 0) close(fd);
        fifo_fds.clear();
    }

    // Back to the fixture's starting point, with no scripted answers but the
    // ones SetUp makes.
    void fresh() {
        close_fifos();
        // Clears the recorded commands and every scripted answer. SetUp then writes all files
        // again and re-scripts the default answers, so answers added by an earlier case are gone.
        fake.reset();
        calls.clear();
        called_at.clear();
        // A failure case sets one of these to false; fresh restores all three to success.
        radius_ok = web_ok = wan_address = true;
        SetUp();
    }

    // Besides the name, stores how many commands had already run when the service was called. A
    // later call overwrites the count, and comparing position(command) with it tells whether a
    // command ran before the service.
    void record(std::function<void()>& member, const std::string& name) {
        member = [this, name] {
            calls.push_back(name);
            called_at[name] = fake.commands().size();
        };
    }
    void record(std::function<bool()>& member, const std::string& name, bool result) {
        member = [this, name, result] {
            calls.push_back(name);
            return result;
        };
    }

    // Every scripted answer exits with status 0; rescript replaces any earlier answer for the same
    // command.
    void answer(const std::string& command, const std::string& output) {
        fake.rescript(command, ScriptedResult{0, output});
    }
    void uci(const std::string& key, const std::string& value) {
        // The trailing newline matches what uci prints, so "eth1" is answered as "eth1\n".
        answer("uci -q get " + key, value + "\n");
    }
    // What an earlier run leaves: its logoff rule, without which its chains
    // are incomplete, and the client sets.
    void earlier_run_logoff_rule() {
        // A DROP rule in PRE_LOGOFF makes the earlier run's chains count as present. Without the
        // HS_DEV_UP set from earlier_run_chains, a reload still undoes and reinstalls NAT.
        answer("iptables -t nat -L PRE_LOGOFF -nv 2>/dev/null",
               "0 0 DROP all -- * * 0.0.0.0/0 1.0.0.0\n");
    }
    void earlier_run_chains() {
        // Both the logoff rule and the client set are needed for a plain start or a reload to keep
        // the chains and skip do_nat.
        earlier_run_logoff_rule();
        answer("ipset -n list HS_DEV_UP 2>/dev/null", "HS_DEV_UP\n");
    }

    void memory_mib(double mib) {
        // Converts MiB to the kB figure of a meminfo file: 32 MiB becomes 32768 kB and 100 MiB
        // becomes 102400 kB.
        paths.meminfo =
            dir.write("meminfo", "MemTotal:  " + std::to_string(static_cast<long>(mib * 1024)) +
                                     " kB\nMemFree: 1 kB\n");
    }

    // Runs the entry; an exit through the environment becomes its status.
    int run(Texts args = {}) {
        // Prepends the program name. argv points into the strings of the local args vector, which
        // lives until hotspot_main returns.
        args.insert(args.begin(), "hotspotd");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        testing::internal::CaptureStdout();
        int status;
        try {
            // An exit through the recording environment throws ProcessExit; its status becomes the
            // result, so code after the exit never runs.
            status = hotspot_main(static_cast<int>(argv.size()), argv.data(), services, paths);
        } catch (const ProcessExit& e) {
            status = e.status;
        }
        // Anything the start prints to stdout, such as the version or a fatal message, is kept in
        // printed for comparison.
        printed = testing::internal::GetCapturedStdout();
        return status;
    }

    Texts progress() const {
        Texts lines;
        for (const std::string& line : fake.logs())
            if (line.rfind(PROGRESS, 0) == 0) lines.push_back(line.substr(strlen(PROGRESS)));
        return lines;
    }

    bool logged_error(const std::string& message) const {
        Texts logs = fake.logs();
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
            // The whole line must match and message is part of the regex, so callers escape
            // parentheses, as in "\\(pid 812\\)". The numeric field between the prefix and the
            // message may be any digits.
            return std::regex_match(line, std::regex("3\\|tolvarinmesh: [0-9]+: " + message));
        });
    }

    bool ran(const std::string& command) const { return position(command) != std::string::npos; }
    // Where the command first ran among all commands; npos when it did not.
    size_t position(const std::string& command) const {
        Texts commands = fake.commands();
        auto at = std::find(commands.begin(), commands.end(), command);
        return at == commands.end() ? std::string::npos : at - commands.begin();
    }

    // Positions of the commands in the record, in the given order (fails when
    // one is missing or out of order).
    void expect_in_order(const Texts& expected) const {
        Texts commands = fake.commands();
        auto at = commands.begin();
        for (const std::string& command : expected) {
            // Each search resumes at the previous match, so the expected commands must appear in
            // this relative order, with others allowed between them.
            at = std::find(at, commands.end(), command);
            ASSERT_NE(commands.end(), at) << "missing or out of order: " << command;
        }
    }

    TempDir dir;
    StartupPaths paths;
    StartupServices services;
    RecordingEnv fake;
    // Declared after fake, so the recording environment exists before this scope takes it in.
    ScopedEnv scoped{fake};
    Texts calls;
    // How many commands had run when each recorded service was called.
    std::map<std::string, size_t> called_at;
    // Filled by fifo_reader_start with the dnsmasq then hostapd descriptor.
    std::vector<int> fifo_fds;
    RadiusParams radius;
    WebOptions web_options;
    std::string printed;
    bool wan_address = true;
    bool radius_ok = true;
    bool web_ok = true;
};

// The progress lines of a full service start, in order, with FIFO descriptors replaced by "FD". A
// foreground start prints a shorter list without Step 11 to Step 17.
const Texts FULL_PROGRESS = {"Start 0",
                             "Step 1",
                             "br-lan",
                             "Step 2",
                             "Step 3",
                             "Step 4",
                             "Step 5",
                             "Step 6",
                             "Step 7",
                             "Step 8",
                             "Step 9",
                             "OPEN DNSMASQ FIFO: FD",
                             "OPEN HOSTAPD FIFO: FD",
                             "Step 11",
                             "TOTAL MEMORY = 64.000000",
                             "Step 12",
                             "Step 13",
                             "Step 14",
                             "Step 15",
                             "Start scontroller_setup()",
                             "End scontroller_setup()",
                             "Step 16",
                             "Step 17",
                             "Start DoNAT()",
                             "End DoNAT()",
                             "HS 1",
                             "HS 2"};

// Descriptor numbers vary from run to run, so a line such as "OPEN DNSMASQ FIFO: 7" becomes "OPEN
// DNSMASQ FIFO: FD" before comparison.
Texts with_fds(Texts lines) {
    for (std::string& line : lines)
        line = std::regex_replace(line, std::regex("FIFO: [0-9]+$"), "FIFO: FD");
    return lines;
}

TEST_F(StartupTest, NormalStartRunsEveryStepInOrder) {
    // The recording environment's fork answer leaves this run as the child, which continues
    // through the whole start.
    EXPECT_EQ(0, run());
    EXPECT_EQ(FULL_PROGRESS, with_fds(progress()));
    // The exact service order: signals and controller transport first, the session leader and FIFO
    // reader only after the fork, NAT before taking over an earlier run, and the web server just
    // before waiting on workers.
    EXPECT_EQ((Texts{"exit_signals_catch",
                     "controller_transport_init",
                     "mac_of_interface br-lan",
                     "radius_queue_full_clear",
                     "refresh_uptime",
                     "clock_refresh",
                     "become_session_leader",
                     "fifo_reader_start",
                     "radius_create",
                     "radius_set_servers",
                     "radius_set_handlers",
                     "ignore_alarm_signal",
                     "session_table_clear",
                     "wan_has_address",
                     "controller_setup",
                     "session_slots_preallocate 1",
                     "do_nat",
                     "earlier_run_take_over 120",
                     "exit_handling_start",
                     "maintenance_start",
                     "radius_receive_start",
                     "captive_api_setup 64",
                     "captive_dns_start",
                     "web_start",
                     "wait_workers",
                     "controller_wait"}),
              calls);
    // 10 s before the configuration, 13 once the LAN is closed, 1 between
    // the BlockAll removals.
    EXPECT_EQ(24000u, fake.slept_ms());
    // BlockAll's tcp and udp rules are each deleted twice, and the wireless check follows the
    // deletions.
    expect_in_order({
        "usbmode -s -v > /dev/null",
        "killall uqmi 2>/dev/null",
        "brctl show |  grep -v '^\\t' | awk '{print $1}' | awk '{if(NR>1)print}'",
        "iptables -t nat -N PRE_WHITELIST",
        "iptables -t nat -I PREROUTING -j PRE_WHITELIST",
        // An earlier run's admin chain goes; a router without one shows nothing.
        "iptables -t nat -D PREROUTING -j PRE_ADMIN 2>/dev/null",
        "iptables -t nat --flush PRE_ADMIN 2>/dev/null",
        "iptables -t nat -X PRE_ADMIN 2>/dev/null",
        "iptables -t nat -N PRE_ADMIN",
        "iptables -t nat -I PREROUTING -j PRE_ADMIN",
        "iptables -t nat -I PRE_ADMIN  -d 10.200.1.1 -p tcp --dport 80 -j DNAT --to-destination "
        "10.200.0.1:80",
        "iptables -t nat -I PRE_ADMIN  -d 10.200.0.1 -p tcp --dport 8089 -j DNAT --to-destination "
        "10.200.0.1:80",
        "iptables -t nat -I PRE_ADMIN  -d 10.200.2.1 -p tcp --dport 80 -j DNAT --to-destination "
        "10.200.0.1:8080",
        "iptables -N FORW_HSCLOSED",
        "uci -q get dhcp.lan.limit",
        "iptables -D zone_lan_forward -p tcp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null",
        "iptables -D zone_lan_forward -p udp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null",
        "iptables -D zone_lan_forward -p tcp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null",
        "iptables -D zone_lan_forward -p udp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null",
        "uci -q get wireless.radio0.hidden",
    });
    // FORW_WHITELIST already exists and is referenced from FORWARD, so neither the chain nor its
    // jump is added again.
    EXPECT_FALSE(ran("iptables -N FORW_WHITELIST"));
    EXPECT_FALSE(ran("iptables -I FORWARD -j FORW_WHITELIST"));
    EXPECT_TRUE(ran("ipset -exist create HS_WG_NAMES hash:ip family inet timeout 3600"));
    Texts commands = fake.commands();
    // Each built-in cloud address must get a PRE_WHITELIST DNAT-table insert naming it as the
    // destination. The spaces around the address keep one address from matching a longer one.
    for (const char* address : ALWAYS_WHITELISTED_CLOUD_ADDRESSES)
        EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
            return c.find("-t nat -I PRE_WHITELIST") != std::string::npos &&
                   c.find(" -d " + std::string(address) + " ") != std::string::npos;
        })) << address;

    DaemonState& state = daemon_state();
    EXPECT_EQ("br-lan", state.lan_bridge);
    // wlan0-1 is listed by the interface query but left out, so only the two radio interfaces are
    // kept.
    EXPECT_EQ((Texts{"wlan0", "wlan1"}), state.wireless_interfaces);
    EXPECT_EQ("AA-BB-CC-DD-EE-FF", state.nas_mac_id);
    EXPECT_EQ("AA-BB-CC-DD-EE-FF", state.nas_mac_id_radius);
    // The admin token is 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(admin_token(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ("<form>login</form>", state.login_page);
    EXPECT_EQ("<p>admin</p>", state.admin_page);
    EXPECT_EQ("example.org\n", whitelist_text());
    EXPECT_EQ("", device_whitelist_text());
    EXPECT_EQ("Test Router", state.router_model);
    EXPECT_EQ("eth1", wan_interface_name());
    EXPECT_EQ("login.hotspot.example", state.login_page_host);
    EXPECT_EQ(1, state.controller_active.load());
    EXPECT_EQ(1, state.hotspot_enabled.load());
    // With DNS filtering off, the "#server=old" line is rewritten with the default filter IP and
    // stays commented out.
    EXPECT_EQ("domain-needed\n#server=" + std::string(DEFAULT_DNS_FILTER_IP) + "\n",
              dir.read("dnsmasq.conf"));
    EXPECT_EQ("10.0.0.5", radius.server);
    // rad_server2 = none in the configuration becomes an empty second server.
    EXPECT_EQ("", radius.server2);
    EXPECT_EQ(3799, radius.coa_port);
    EXPECT_EQ(19, radius.nas_port_type);
    EXPECT_FALSE(radius.require_message_authenticator);
    // At 64 MiB the listening ports include 8082s with its IPv6 twin. The cross-origin option for
    // the cloud admin is always last.
    EXPECT_EQ((WebOptions{{"listening_ports", "80,8081,8082s,[::]:80,[::]:8081,[::]:8082s"},
                          {"num_threads", "8"},
                          {"ssl_certificate", "/etc/ssl_cert.pem"},
                          {"document_root", "/www/tolvarinmesh"},
                          {"access_control_allow_origin", CLOUD_ADMIN_ORIGIN}}),
              web_options);
}

TEST_F(StartupTest, ReloadKeepsChainsAndRestoresSessions) {
    // Chains, logoff rule and client set stand, so the reload keeps them and only restores
    // sessions.
    earlier_run_chains();
    EXPECT_EQ(0, run({"--reload"}));
    // A reload sleeps 1000 ms in total, against 24000 for a full start.
    EXPECT_EQ(1000u, fake.slept_ms());
    EXPECT_FALSE(ran("iptables -t nat -N PRE_ADMIN"));
    Texts commands = fake.commands();
    // A reload adds no whitelist rules, because the chain it keeps already holds them; the chain's
    // -N command is still run.
    EXPECT_FALSE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
        return c.find("-I PRE_WHITELIST") != std::string::npos;
    }));
    EXPECT_TRUE(ran("iptables -t nat -N PRE_WHITELIST"));
    Texts lines = progress();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Start ReloadHS()"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "End ReloadHS()"));
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "Start DoNAT()"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "do_nat"));
    // A reload takes over an earlier run's sessions whatever their age; a plain start uses a
    // 120-second limit.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "earlier_run_take_over any age"));
    // The reload flag is cleared again once the start is done.
    EXPECT_EQ(0, daemon_state().reload_mode.load());
}

TEST_F(StartupTest, ReloadReinstallsChainsWithoutTheLogoffRule) {
    // Nothing is scripted for PRE_LOGOFF here, so the chains count as incomplete and a reload
    // undoes them, reinstalls them and only then takes sessions over.
    EXPECT_EQ(0, run({"-r"}));
    auto undo = std::find(calls.begin(), calls.end(), "undo_nat");
    ASSERT_NE(calls.end(), undo);
    EXPECT_EQ("do_nat", *(undo + 1));
    EXPECT_EQ("earlier_run_take_over any age", *(undo + 2));
}

// An earlier layout that kept its clients in rules, not in sets, is not
// taken over.
TEST_F(StartupTest, ReloadReinstallsChainsWithoutTheClientSets) {
    // Only the logoff rule is present and HS_DEV_UP is not listed, so the reload still undoes and
    // reinstalls NAT.
    earlier_run_logoff_rule();
    EXPECT_EQ(0, run({"-r"}));
    auto undo = std::find(calls.begin(), calls.end(), "undo_nat");
    ASSERT_NE(calls.end(), undo);
    EXPECT_EQ("do_nat", *(undo + 1));
}

TEST_F(StartupTest, PlainStartAfterACrashKeepsTheEarlierChains) {
    // A plain start that finds complete chains treats them as left by a killed run: it skips
    // do_nat and undo_nat and takes over sessions up to 120 seconds old.
    earlier_run_chains();
    EXPECT_EQ(0, run());
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "do_nat"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "undo_nat"));
    auto take_over = std::find(calls.begin(), calls.end(), "earlier_run_take_over 120");
    ASSERT_NE(calls.end(), take_over);
    EXPECT_EQ("exit_handling_start", *(take_over + 1));
    // Keeping the chains does not shorten the waits: the start still sleeps 24000 ms.
    EXPECT_EQ(24000u, fake.slept_ms());
}

// With the hotspot enabled the LAN is closed as soon as the firewall is
// chosen, well before the controller's slow set-up, unless the captive
// chains stand already (a reload, a killed run); the guard goes with the
// chains (DoNAT's own work, or the start-up's where they stood), and the
// router firewall's BlockAll only once they stand. Off by its setting, the
// start leaves a plain router.
TEST_F(StartupTest, TheLanStaysClosedUntilTheCaptiveChainsStand) {
    const std::string blockall =
        "iptables -D zone_lan_forward -p tcp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null";
    // closes, opens and installs are checked against the commands; chains_stand and enabled are
    // the inputs.
    const struct {
        const char* name;
        Texts args;
        bool enabled;
        bool chains_stand;
        bool closes;    // the start-up puts the guard in
        bool opens;     // the start-up takes a guard out itself
        bool installs;  // DoNAT runs
    } cases[] = {
        {"plain start", {}, true, false, true, false, true},
        {"after a crash", {}, true, true, false, true, false},
        {"reload", {"-r"}, true, true, false, true, false},
        {"reload without the chains", {"-r"}, true, false, true, false, true},
        {"hotspot off", {}, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string config = config_text("");
        // 13 is the length of "autostart = 1", so exactly that key and its value are replaced.
        if (!c.enabled) config.replace(config.find("autostart = 1"), 13, "autostart = 0");
        paths.config = dir.write("config.ini", config);
        if (c.chains_stand) earlier_run_chains();
        // A nonzero status from iptables -C means the guard rule is absent, so a start that closes
        // the LAN must insert it.
        fake.script_status("iptables -C FORWARD -j FORW_HSCLOSED", 1);
        EXPECT_EQ(0, run(c.args));
        const size_t closing = position("iptables -I FORWARD -j FORW_HSCLOSED");
        EXPECT_EQ(c.closes, closing != std::string::npos);
        if (c.closes) {
            // The guard must go in before the controller set-up begins, and after the walled
            // garden's ipset is created.
            EXPECT_LT(closing, called_at.at("controller_setup"));
            EXPECT_LT(position("ipset -exist create HS_WG_NAMES hash:ip family inet timeout 3600"),
                      closing)
                << "first in the router's forwarding, before the walled garden's chain";
        }
        EXPECT_EQ(c.opens, ran("iptables -X FORW_HSCLOSED"));
        EXPECT_EQ(c.installs, called_at.count("do_nat") == 1);
        // BlockAll is deleted in every case; when DoNAT runs, the deletion comes only after it.
        ASSERT_TRUE(ran(blockall));
        if (c.installs) {
            EXPECT_GE(position(blockall), called_at.at("do_nat"));
        }
    }
}

TEST_F(StartupTest, TheSettingChoosesTheNftablesFirewall) {
    paths.config = dir.write("config.ini", config_text("firewall_backend = nftables ;\n"));
    EXPECT_EQ(0, run());
    Texts commands = fake.commands();
    // iptables only loses what a run on it left: its LAN guard, its captive
    // chains when a killed run left them (the listing says none, and its
    // "no such chain" is not shown).
    Texts iptables;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(iptables),
                 [](const std::string& c) { return c.rfind("iptables", 0) == 0; });
    // These four are all the iptables commands run: the guard's removal and the PRE_LOGOFF listing
    // that shows no iptables chains to remove.
    EXPECT_EQ((Texts{"iptables -D FORWARD -j FORW_HSCLOSED", "iptables --flush FORW_HSCLOSED",
                     "iptables -X FORW_HSCLOSED", "iptables -t nat -L PRE_LOGOFF -nv 2>/dev/null"}),
              iptables);
    const auto inputs = fake.inputs();
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ("nft -f -", inputs.front().first);
    // The first nft batch starts by adding the hotspotd table.
    EXPECT_EQ(0u, inputs.front().second.rfind("add table inet hotspotd\n", 0));
    // No chains stand: the nftables guard goes in (the batch after the
    // listing that says so) before the other firewall's goes.
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const auto& input) {
        return input.second.find("lan_closed iifname") != std::string::npos;
    }));
    expect_in_order(
        {"nft -j list table inet hotspotd", "nft -f -", "iptables -D FORWARD -j FORW_HSCLOSED"});
    EXPECT_TRUE(ran("nft -j list table inet fw4")) << "the router firewall's BlockAll goes";
    // The run switched the global backend to nftables, and TearDown does not restore it, so the
    // test puts iptables back for the tests after it.
    firewall_backend_install(firewall_backend_named("iptables"));
}

// A run killed on one firewall leaves its captive chains to the next start,
// which may be on the other: they go before the chosen one's are installed.
TEST_F(StartupTest, AKilledRunsChainsOnTheOtherFirewallGo) {
    // A REDIRECT in PRE_LOGOFF together with the HS_DEV_UP set make the iptables chains count as a
    // killed run's, and the nftables start removes them.
    fake.script_output("iptables -t nat -L PRE_LOGOFF -nv 2>/dev/null",
                       "REDIRECT tcp 0.0.0.0/0 1.0.0.0");
    fake.script_output("ipset -n list HS_DEV_UP 2>/dev/null", "HS_DEV_UP\n");
    paths.config = dir.write("config.ini", config_text("firewall_backend = nftables ;\n"));
    EXPECT_EQ(0, run());
    EXPECT_TRUE(ran("iptables -t nat -X PRE_HSINIT 2>/dev/null"));
    EXPECT_TRUE(ran("iptables -P FORWARD ACCEPT"));
    EXPECT_TRUE(
        fake.logged_containing("The captive firewall an earlier run left on iptables is removed"));
    // Restores the iptables backend before the second run, which uses the default firewall.
    firewall_backend_install(firewall_backend_named("iptables"));

    fake.reset();
    // An empty listing of the nftables table means no nftables chains were left, so nothing is
    // removed and nothing is logged.
    fake.script_output("nft -j list table inet hotspotd", "");
    paths.config = dir.write("config.ini", config_text(""));
    EXPECT_EQ(0, run());
    EXPECT_FALSE(fake.logged_containing("an earlier run left on nftables"))
        << "no table of the other firewall: nothing removed";
}

TEST_F(StartupTest, ReexecutedReloadStaysTheServiceProcess) {
    // With the fork answered as the parent, a forking start would exit; reaching the reload shows
    // no fork happened.
    fake.fork_answer = Env::ForkSide::parent;  // would exit if it forked
    setenv(REEXECUTED_MARK, "1", 1);
    EXPECT_EQ(0, run({"-r"}));
    // The start removes the re-execution mark from the environment, so a later re-execution is not
    // mistaken for this one.
    EXPECT_EQ(nullptr, getenv(REEXECUTED_MARK));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "become_session_leader"));
    Texts lines = progress();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Start ReloadHS()"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "earlier_run_take_over any age"));
}

TEST_F(StartupTest, ForegroundStartLogsLessAndDoesNotFork) {
    fake.fork_answer = Env::ForkSide::parent;  // would exit if it forked
    paths.config = dir.write("config.ini", config_text("is_service = 0 ;\n"));
    EXPECT_EQ(0, run());
    // A foreground start stops its progress at Step 9 and the FIFO lines, then shows only the
    // controller set-up and the HS lines; Step 11 to 17 are not logged.
    EXPECT_EQ(
        (Texts{"Start 0", "Step 1", "br-lan", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6",
               "Step 7", "Step 8", "Step 9", "OPEN DNSMASQ FIFO: FD", "OPEN HOSTAPD FIFO: FD",
               "Start scontroller_setup()", "End scontroller_setup()", "HS 1", "HS 2"}),
        with_fds(progress()));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "ignore_alarm_signal"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "become_session_leader"));
}

// The service manager keeps the process it started: "-f" stays in the
// foreground even with is_service = 1 (the admin's rewrite always writes
// it), and logs everything a service logs; "-r" may come with it.
TEST_F(StartupTest, ForegroundFlagOverridesIsService) {
    // Both two-argument lists include -r, so those runs are reloads and sleep 1000 ms. "-f" alone
    // is a full start of 24000 ms.
    for (const Texts& args : {Texts{"-f"}, Texts{"--foreground", "-r"}, Texts{"-r", "-f"}}) {
        SCOPED_TRACE(args.front());
        calls.clear();
        // fake.clear() keeps the scripted answers, unlike fake.reset() in fresh.
        fake.clear();
        fake.fork_answer = Env::ForkSide::parent;  // would exit if it forked
        EXPECT_EQ(0, run(args));
        EXPECT_TRUE(fake.exits().empty());
        EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "become_session_leader"));
        Texts lines = progress();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Step 17"));
        EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "Exit parent proc"));
        EXPECT_EQ(args.size() == 2 ? 1000u : 24000u, fake.slept_ms());
    }
}

TEST_F(StartupTest, AnUnknownArgumentAmongTheFlagsMakesAPlainStart) {
    fake.fork_answer = Env::ForkSide::parent;
    // "-x" is not a known flag, so "-f" is not honoured: the start forks and the parent side ends
    // with "Exit parent proc". It sleeps 23000 ms, short of a full start's 24000.
    EXPECT_EQ(0, run({"-f", "-x"}));
    EXPECT_EQ("Exit parent proc", progress().back());
    EXPECT_EQ(23000u, fake.slept_ms());
}

TEST_F(StartupTest, ParentExitsAfterTheFork) {
    fake.fork_answer = Env::ForkSide::parent;
    EXPECT_EQ(0, run());
    EXPECT_EQ("Exit parent proc", progress().back());
    // The parent side ends before the FIFO reader starts.
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "fifo_reader_start"));
}

TEST_F(StartupTest, VersionNeedsNoConfiguration) {
    // The configuration file does not exist, yet the version flags succeed because they return
    // before loading it.
    paths.config = dir.file("absent.ini");
    EXPECT_EQ(0, run({"-v"}));
    EXPECT_EQ("1.0.22\n", printed);
    EXPECT_EQ(0, run({"--version"}));
    EXPECT_EQ("1.0.22\n", printed);
    // Printing the version runs no shell command.
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(StartupTest, TwoArgumentsAreIgnored) {
    // With two arguments, -v is not taken as the version flag. The start runs fully and prints
    // nothing.
    EXPECT_EQ(0, run({"-v", "-r"}));
    EXPECT_EQ("", printed);
    EXPECT_EQ(24000u, fake.slept_ms());
}

TEST_F(StartupTest, MissingOrBrokenConfigurationStopsWithAnError) {
    for (const std::string& config :
         {dir.file("absent.ini"), dir.write("broken.ini", "[configuration\nx = \"\n")}) {
        SCOPED_TRACE(config);
        paths.config = config;
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, run());
        EXPECT_NE(std::string::npos,
                  testing::internal::GetCapturedStderr().find("configuration file"));
        EXPECT_TRUE(logged_error("Cannot load the configuration file .*"));
        // Only the two services called before the configuration is loaded have run.
        EXPECT_EQ((Texts{"exit_signals_catch", "controller_transport_init"}), calls);
        calls.clear();
        fake.clear();
    }
}

TEST_F(StartupTest, FatalExits) {
    struct Case {
        const char* name;
        std::function<void(StartupTest&)> arrange;
        const char* printed;
        const char* error;
    };
    const Case cases[] = {
        {"unresolvable gateway",
         [](StartupTest& t) {
             // The repeated gw_addr comes after the base one and wins, and a name is not resolved,
             // so the start ends on it.
             t.paths.config = t.dir.write("config.ini", config_text("gw_addr = nowhere ;\n"));
         },
         "Invalid nasip address: nowhere!", nullptr},
        {"radius client", [](StartupTest& t) { t.radius_ok = false; }, "Failed to create radius\n",
         "Failed to create radius"},
        {"web server", [](StartupTest& t) { t.web_ok = false; },
         "Cannot start web server, fatal exit\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(-1, run());
        EXPECT_EQ(c.printed, printed);
        if (c.error) {
            EXPECT_TRUE(logged_error(c.error));
        }
        // These failures return -1 from hotspot_main without exiting through the environment, and
        // they stop before the workers are awaited.
        EXPECT_TRUE(fake.exits().empty());
        EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "wait_workers"));
        // Restores the healthy router and success flags, since arrange changed the fixture.
        fresh();
    }
}

TEST_F(StartupTest, AWebServerThatCannotListenNamesThePortsHolderAndTakesTheChainsOut) {
    // LuCI's web server holds port 80.
    std::filesystem::create_directories(dir.file("proc/net"));
    std::filesystem::create_directories(dir.file("proc/812/fd"));
    // The hex local port 0050 is 80, state 0A is a listening socket, and 4242 is its inode. The
    // symlink below ties that inode to process 812, whose comm file gives its name.
    dir.write("proc/net/tcp",
              "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
              "timeout inode\n   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 "
              "00000000     0        0 4242 1 0 100 0 0 10 0\n");
    dir.write("proc/812/comm", "uhttpd\n");
    symlink("socket:[4242]", dir.file("proc/812/fd/5").c_str());
    // Points the start at this built tree instead of the system's proc.
    paths.proc = dir.file("proc");
    web_ok = false;
    EXPECT_EQ(-1, run());
    EXPECT_TRUE(logged_error("Cannot listen on port 80: held by uhttpd \\(pid 812\\)"))
        << testing::PrintToString(fake.logs());
    const auto web = std::find(calls.begin(), calls.end(), "web_start");
    ASSERT_NE(calls.end(), web);
    // After the web server fails, the captive chains are undone and the hotspot is marked
    // disabled.
    EXPECT_NE(calls.end(), std::find(web, calls.end(), "undo_nat"));
    EXPECT_EQ(0, daemon_state().hotspot_enabled);
}

TEST_F(StartupTest, MissingFilesEndTheProcess) {
    struct Case {
        // A pointer to member, so one loop can swap each path in turn for a missing file and
        // restore it afterwards.
        std::string StartupPaths::*path;
        const char* error;
    };
    for (Case c : {Case{&StartupPaths::login_page, "File error read_file_to_str"},
                   Case{&StartupPaths::admin_page, "File error read_file_to_str"},
                   Case{&StartupPaths::whitelist, "File error /etc/whitelist.tx"},
                   Case{&StartupPaths::device_whitelist, "File error /etc/devwhitelist.txt"}}) {
        SCOPED_TRACE(c.error);
        std::string kept = paths.*c.path;
        paths.*c.path = dir.file("absent");
        // These files end the process through the environment with status 1, which run returns.
        EXPECT_EQ(1, run());
        EXPECT_TRUE(logged_error(c.error));
        EXPECT_EQ((std::vector<int>{1}), fake.exits());
        paths.*c.path = kept;
        fake.clear();
    }
}

TEST_F(StartupTest, LanResizeEndsTheStartBeforeAnySlot) {
    fresh();
    // A limit of 150 does not fit the 64 MiB class with the /22 netmask. The start restarts the
    // network and exits with 0 before preallocating slots or starting the web server.
    uci("dhcp.lan.limit", "150");
    EXPECT_EQ(0, run());
    EXPECT_EQ((std::vector<int>{0}), fake.exits());
    EXPECT_TRUE(ran("service network restart"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "session_slots_preallocate 1"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "web_start"));
}

TEST_F(StartupTest, MemoryBoundaries) {
    struct Case {
        double mib;
        const char* slots;
        const char* ports;
    };
    // 32 MiB gives slot class 0, 50 gives class 1 and 100 gives class 2. Only 100 adds the 8082s
    // port.
    for (Case c : {Case{32, "session_slots_preallocate 0", "80,8081,[::]:80,[::]:8081"},
                   Case{50.0, "session_slots_preallocate 1", "80,8081,[::]:80,[::]:8081"},
                   Case{100.0, "session_slots_preallocate 2",
                        "80,8081,8082s,[::]:80,[::]:8081,[::]:8082s"}}) {
        SCOPED_TRACE(c.mib);
        fresh();
        // Each memory class gets the DHCP limit and netmask it expects, so the start does not stop
        // to resize the LAN.
        uci("dhcp.lan.limit", c.mib < 50 ? "150" : c.mib < 100 ? "1022" : "16382");
        uci("network.lan.netmask", c.mib < 50 ? "255.255.255.0" : "255.255.252.0");
        memory_mib(c.mib);
        EXPECT_EQ(0, run());
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c.slots));
        EXPECT_EQ(c.ports, web_options.at(0).second);
        EXPECT_EQ((WebOptions::value_type{"access_control_allow_origin", CLOUD_ADMIN_ORIGIN}),
                  web_options.back());
        // The mobility domain is only read at 50 MiB and above.
        EXPECT_EQ(c.mib >= 50, ran("uci -q get wireless.default_radio0.mobility_domain"));
    }
}

TEST_F(StartupTest, RetiredLoginHostIsMigrated) {
    paths.config = dir.write("config.ini", config_text(std::string("hotspot_srv_addr = http://") +
                                                       RETIRED_LOGIN_HOST + ":8080/p ;\n"));
    EXPECT_EQ(0, run());
    EXPECT_EQ(CLOUD_LOGIN_URL, daemon_state().login_page_url);
    EXPECT_EQ("login.hotspot.example", daemon_state().login_page_host);
    // The retired host is replaced by the cloud login URL in the current settings and in the file,
    // as the reload from disk shows.
    EXPECT_EQ(CLOUD_LOGIN_URL, current_settings()->hotspot_srv_addr);
    ASSERT_TRUE(settings_load(paths.config));
    EXPECT_EQ(CLOUD_LOGIN_URL, current_settings()->hotspot_srv_addr);
}

TEST_F(StartupTest, FilteringDnsAndSecondaryServer) {
    paths.config = dir.write("config.ini",
                             config_text("dns_web_filtering = 1 ;\ndns_web_filter_ip = 9.9.9.9 ;\n"
                                         "rad_server2 = 10.0.0.6 ;\nrad_timeout = 8000 ;\n"
                                         "rad_require_message_authenticator = 1 ;\n"));
    EXPECT_EQ(0, run());
    // With filtering on, the commented server line becomes an active "server=" line with the
    // configured IP.
    EXPECT_EQ("domain-needed\nserver=9.9.9.9\n", dir.read("dnsmasq.conf"));
    EXPECT_EQ("10.0.0.6", radius.server2);
    EXPECT_TRUE(radius.require_message_authenticator);
    // rad_timeout of 8000 becomes a radius timeout of 8, a division by 1000.
    EXPECT_EQ(8, daemon_state().radius_timeout.load());
}

TEST_F(StartupTest, NoWanInterfaceSkipsTheController) {
    // An empty original WAN interface name is logged and the controller set-up is skipped, leaving
    // controller_active at 0.
    uci("network.wan._orig_ifname", "");
    EXPECT_EQ(0, run());
    Texts lines = progress();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "unable get wan interface"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "controller_setup"));
    EXPECT_EQ(0, daemon_state().controller_active.load());
}

TEST_F(StartupTest, UnsetDnsForwardingIsAddedBesideTheOperatorsServers) {
    // The operator's server list lacks the cloud AP host entry, so the start appends one and
    // deletes none of theirs.
    uci("dhcp.@dnsmasq[0].server", "8.8.8.8 /local.example/192.168.1.9");
    // A VHT80 mode is set to HT40+, committed and applied with wifi before the DNS change.
    uci("wireless.radio0.htmode", "VHT80");
    EXPECT_EQ(0, run());
    expect_in_order({"uci -q get wireless.radio0.htmode", "uci set wireless.radio0.htmode=HT40+",
                     "uci commit wireless", "wifi", "uci -q get dhcp.@dnsmasq[0].server",
                     "uci add_list dhcp.@dnsmasq[0].server=/" + std::string(CLOUD_AP_HOST) +
                         "/10.200.0.1 > /dev/null 2>&1",
                     "uci commit dhcp > /dev/null 2>&1", "/etc/init.d/dnsmasq restart",
                     "usbmode -s -v > /dev/null"});
    EXPECT_FALSE(ran("uci del_list dhcp.@dnsmasq[0].server"));
    EXPECT_EQ(CLOUD_AP_HOST, access_point_domain());
    // The HT mode and DNS changes add 15000 ms to the start's usual 24000.
    EXPECT_EQ(24000u + 15000u, fake.slept_ms());
}

// The operator's deployment file is read before anything uses its values:
// the DNS forwarding host, the always-whitelisted addresses, the settings'
// defaults and the login page the retired host migrates to.
TEST_F(StartupTest, TheDeploymentFileReplacesTheCompiledValues) {
    dir.write("deployment.ini",
              "[deployment]\nap_host = ap.operator.test ;\n"
              "always_whitelisted = 198.51.100.1, 198.51.100.2 ;\n"
              "retired_login_host = old.operator.test ;\n"
              "login_url = http://login.operator.test/p ;\n"
              "radius_server = 198.51.100.9 ;\n");
    // This configuration has only two keys, so the radius server comes from the deployment's
    // value. Its login host is the deployment's retired host and migrates to the deployment's
    // login URL.
    paths.config = dir.write("config.ini",
                             "[configuration]\nautostart = 1 ;\n"
                             "hotspot_srv_addr = http://old.operator.test/x ;\n");
    // An empty server list means the forwarding entry for the deployment's AP host is added.
    uci("dhcp.@dnsmasq[0].server", "");
    EXPECT_EQ(0, run());
    EXPECT_TRUE(
        ran("uci add_list dhcp.@dnsmasq[0].server=/ap.operator.test/10.200.0.1 > /dev/null 2>&1"));
    Texts commands = fake.commands();
    auto whitelisted = [&](const std::string& address) {
        return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
            return c.find("-t nat -I PRE_WHITELIST") != std::string::npos &&
                   c.find(" -d " + address + " ") != std::string::npos;
        });
    };
    EXPECT_TRUE(whitelisted("198.51.100.1"));
    EXPECT_TRUE(whitelisted("198.51.100.2"));
    // An address not listed in the deployment file gets no whitelist rule.
    EXPECT_FALSE(whitelisted("203.0.113.1"));
    EXPECT_EQ("http://login.operator.test/p", daemon_state().login_page_url);
    EXPECT_EQ("198.51.100.9", radius.server);
}

TEST_F(StartupTest, RouterModelWithoutLanAddressGetsOne) {
    // This model's LAN needs an address of its own, so the start sets one with uci.
    paths.cpuinfo = dir.write("cpuinfo", "machine\t\t: TP-LINK TL-WR940N v6\n");
    EXPECT_EQ(0, run());
    Texts commands = fake.commands();
    auto set = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
        return c.rfind("uci set network.lan.macaddr=", 0) == 0;
    });
    ASSERT_NE(commands.end(), set);
    // The first three bytes are kept from the interface address AA-BB-CC-DD-EE-FF; the last three
    // may be any hex. The NAS id takes the same address in dash form.
    EXPECT_TRUE(std::regex_match(
        *set, std::regex("uci set network.lan.macaddr=AA:BB:CC:[0-9A-F]{2}:[0-9A-F]{2}:"
                         "[0-9A-F]{2} > /dev/null 2>&1")))
        << *set;
    EXPECT_TRUE(std::regex_match(daemon_state().nas_mac_id,
                                 std::regex("AA-BB-CC-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2}")));
    // The new address is committed and the network reloaded after it is set, in that order.
    expect_in_order({*set, "uci commit network > /dev/null 2>&1",
                     "/etc/init.d/network reload  > /dev/null 2>&1"});
}

}  // namespace

namespace {

TEST_F(StartupTest, UnopenableFifoIsLoggedAndHandedOnAsInvalid) {
    // The directory does not exist, so the dnsmasq FIFO cannot be opened and -1 goes to the
    // reader.
    paths.dnsmasq_fifo = dir.file("no/such/dir/new_macs");
    EXPECT_EQ(0, run());
    EXPECT_TRUE(logged_error("CAN'T OPEN DNSMASQ FIFO"));
    // The hostapd FIFO is never tried after the dnsmasq one fails: no error is logged, its
    // descriptor is also -1 and its file is not created.
    EXPECT_FALSE(logged_error("CAN'T OPEN HOSTAPD FIFO"));
    EXPECT_EQ((std::vector<int>{-1, -1}), fifo_fds);
    EXPECT_FALSE(std::filesystem::exists(paths.hostapd_fifo));
}

}  // namespace
