/*
 * Brings the multi-AP controller up. sctrl_init readies udplink and the group key.
 * scontroller_setup sets the clock, runs the benchmark, reads the WAN and public addresses, runs
 * the byte-order test, and starts the scanner, server and uplink threads as group membership
 * allows. starter_mutex guards the thread starter and the Started flags, done_mutex guards the
 * once-per-process results, and retry_running keeps to one background retry.
 * sctrl_set_thread_starter clears all of this so that each test starts fresh.
 */
#include "controller/scontroller.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "controller/sctrl_dhcp_option.h"
#include "controller/sctrl_group_ops.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_radio.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_threads.h"
#include "core/env.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/uci.h"
#include "udplink/udplink.h"

namespace {

// Boxes with 50 MB of memory or less neither scan for peers nor serve them.
constexpr double SMALL_BOX_MB = 50.0;
// The scanner only starts for a WAN prefix of /24 or longer; the -1 that marks an unreadable
// prefix never qualifies.
constexpr int SMALLEST_SCANNED_PREFIX = 24;
// Pause before the early return without a public address, so quick repeated retries are spaced
// out.
constexpr unsigned NO_PUBLIC_ADDRESS_PAUSE_MS = 2000;
// Pause after the threads start; the uplink check and the uplink thread follow it.
constexpr unsigned SETTLE_MS = 20000;
// Four different octets, so that a swapped byte order shows; a documentation
// network, and the test link never sends.
constexpr const char* BYTE_ORDER_TEST_ADDRESS = "198.51.100.23:4445";

// Held for every use of thread_starter and started, including while thread_starter itself runs.
std::mutex starter_mutex;
// The name is ignored here; only a test starter uses it.
SctrlThreadStarter thread_starter = [](const std::string&, std::function<void()> body) {
    std::thread(std::move(body)).detach();
};

// A flag is set before its thread is handed over and cleared only by sctrl_set_thread_starter.
struct Started {
    bool scanner = false, server = false, uplink = false;
};
Started started;

// What one set-up does for the whole process: the benchmark's points do
// not change while it runs, and once the time is set, the maintenance
// thread keeps it (ticks 7200 and 14400).
struct DoneOnce {
    std::optional<double> ram_mb;
    bool time_set = false;
};
std::mutex done_mutex;
DoneOnce done;

// One retried set-up at a time, on a thread of its own.
std::atomic<bool> retry_running{false};

// Checking and setting the flag under one lock means two set-ups running at once start each thread
// only one time.
void start_once(bool& already, const char* name, void (*body)()) {
    std::lock_guard<std::mutex> lock(starter_mutex);
    if (already) return;
    already = true;
    thread_starter(name, body);
}

void info(const char* format, const char* text) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, format, text);
}

// The lock is not held across sctrl_set_utc_time, so a slow time service does not block
// points_once. On failure time_set stays false and the next set-up tries again.
void set_time_once() {
    {
        std::lock_guard<std::mutex> lock(done_mutex);
        if (done.time_set) return;
    }
    if (sctrl_set_utc_time()) {
        std::lock_guard<std::mutex> lock(done_mutex);
        done.time_set = true;
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "Successful set UTC Time");
    } else {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Fail set UTC Time");
    }
}

// On this box's network, or behind a protocol that gives no shared subnet,
// there are no peers to find.
int public_network(const std::string& wan_ip, const std::string& public_ip) {
    // Equal WAN and public addresses mean no NAT in between: treated as public. Behind NAT, only
    // the dhcp and static protocols give 0; an unset protocol counts as public.
    if (wan_ip == public_ip) return 1;
    std::optional<std::string> proto = uci_get("network.wan.proto");
    if (!proto) return 1;
    return *proto == "dhcp" || *proto == "static" ? 0 : 1;
}

// A missing text gives -1; atoi gives 0 for text that is not a number. Both fall below
// SMALLEST_SCANNED_PREFIX.
int wan_prefix() {
    std::optional<std::string> text = sctrl_wan_prefix_text();
    return text ? std::atoi(text->c_str()) : -1;
}

// Whether udplink prints addresses in the order they were given; switches
// its reversed byte order on when not.
void byte_order_test() {
    // Without a stored group key a default-constructed key is used, so the test runs in any case.
    SctrlGroupKey key = sctrl_group_key().value_or(SctrlGroupKey{});
    udplink_client* client = sctrl_open_link(BYTE_ORDER_TEST_ADDRESS, key);
    if (!client) return;
    // The test link goes in the uplink slot so that server_address prints its address back.
    sctrl_uplink().replace(client);
    const std::string printed = sctrl_uplink().server_address();
    info("IN TEST ADDRESS: %s", BYTE_ORDER_TEST_ADDRESS);
    info("OUT TEST ADDRESS: %s", printed.c_str());
    // Any difference at all switches the reversed order on, not only an exact byte swap.
    const bool reversed = printed != BYTE_ORDER_TEST_ADDRESS;
    udplink_set_address_byte_order_reversed(reversed ? 1 : 0);
    if (reversed) info("REVERSE ADDRESS: %s", "true");
    // The test link is dropped and uplink_active is cleared, so it is never counted as a live
    // uplink.
    sctrl_uplink().replace(nullptr);
    sctrl_state().uplink_active = 0;
}

// Points are the CPU score times 0.25 plus memory in MB: a bench of 400 with 128 MB gives 228.
// They go to the controller state, while the memory figure is what is returned.
double measure_points(long bench_steps) {
    SctrlState& state = sctrl_state();
    const double ram_mb = sctrl_memory_mb();
    const double cpu_bench = sctrl_bench(state.cpu_count, bench_steps);
    const double points = cpu_bench * 0.25 + ram_mb;
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "RAM MEM: %lf MB", ram_mb);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "CPU_COUNT: %d",
                state.cpu_count.load());
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "CPU BENCH: %lf", cpu_bench);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "BENCH POINTS: %lf", points);
    state.points = points;
    return ram_mb;
}

// The benchmark runs once per process; later set-ups take its points.
double points_once(long bench_steps) {
    std::lock_guard<std::mutex> lock(done_mutex);
    // The lock is held through the benchmark, so a set-up running alongside waits for the result
    // instead of measuring again.
    if (!done.ram_mb) done.ram_mb = measure_points(bench_steps);
    return *done.ram_mb;
}

}  // namespace

// udplink is only initialised when it is not already, so a repeated call does not start it twice.
bool sctrl_init(const std::string& key_path) {
    sctrl_state().cpu_count = sctrl_cpu_count();
    if (!udplink_initialized() && !udplink_init()) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "error: failed to initialize udplink");
        return false;
    }
    udplink_log_level(UDPLINK_LOG_LEVEL_ERROR);
    sctrl_set_group_key(sctrl_read_group_key(key_path));
    install_sctrl_group_hooks(sctrl_real_group_hooks());
    return true;
}

double scontroller_setup(long bench_steps) {
    SctrlState& state = sctrl_state();
    set_time_once();
    // Runs the benchmark on the first call only; later calls get the stored memory figure.
    const double ram_mb = points_once(bench_steps);

    std::optional<std::string> wan_ip = sctrl_wan_ip();
    std::optional<std::string> public_ip;
    if (wan_ip) {
        sctrl_set_own_wan_ip(*wan_ip);
        public_ip = sctrl_public_ip();
    } else {
        info("%s", "WAN IP UNAVAILABLE");
    }
    // Without a WAN IP no public IP is asked for, so past this point both are present and
    // dereferencing wan_ip is sound.
    if (!public_ip) {
        env().sleep_ms(NO_PUBLIC_ADDRESS_PAUSE_MS);
        info("%s", "PUBLIC IP UNAVAILABLE, TRY AGAIN");
        return state.points;
    }
    sctrl_set_public_address(*public_ip);
    state.public_network = public_network(*wan_ip, *public_ip);
    sctrl_read_radio_info();
    state.wan_prefix = wan_prefix();
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "WAN NETMASK: %d",
                state.wan_prefix.load());
    info("WAN IP: %s", wan_ip->c_str());
    info("PUBLIC IP: %s", public_ip->c_str());
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "IS PUBLIC NET: %d",
                state.public_network.load());
    byte_order_test();

    std::shared_ptr<const Settings> settings = current_settings();
    const bool has_key = sctrl_group_key().has_value();
    // Group membership needs loaded settings, a non-zero master_slave and a group key.
    const bool in_group = settings && settings->master_slave != 0 && has_key;
    // Peers are sought only behind NAT (public_network 0), on boxes with more than 50 MB, and in a
    // group.
    const bool peers_reachable = state.public_network == 0 && ram_mb > SMALL_BOX_MB && in_group;
    if (peers_reachable && state.wan_prefix >= SMALLEST_SCANNED_PREFIX) {
        start_once(started.scanner, "scanner", sctrl_scanner_thread);
    }
    // Set on every set-up, so a later set-up can turn it off again.
    state.enabled = in_group ? 1 : 0;
    sctrl_read_lan_dhcp_option();
    if (peers_reachable) start_once(started.server, "server", sctrl_server_thread);
    env().sleep_ms(SETTLE_MS);
    // An uplink still present after the pause is dropped and marked inactive before the uplink
    // thread is started.
    if (sctrl_uplink().exists()) {
        sctrl_uplink().replace(nullptr);
        state.uplink_active = 0;
    }
    // Without the group key there is no link to anyone, the central
    // controller included.
    if (has_key) start_once(started.uplink, "uplink", sctrl_uplink_thread);
    return state.points;
}

void scontroller_setup_retry() {
    // exchange returns the previous value: true means a retry is still running and this call does
    // nothing.
    if (retry_running.exchange(true)) return;
    std::lock_guard<std::mutex> lock(starter_mutex);
    thread_starter("setup", [] {
        log_progress("Start scontroller_setup()");
        scontroller_setup();
        log_progress("End scontroller_setup()");
        // Cleared after every set-up, including one that returned early, so the next retry can
        // start.
        retry_running = false;
    });
}

// starter_mutex is taken before done_mutex; no other function holds both.
void sctrl_set_thread_starter(SctrlThreadStarter starter) {
    std::lock_guard<std::mutex> lock(starter_mutex);
    thread_starter = std::move(starter);
    started = Started{};
    retry_running = false;
    std::lock_guard<std::mutex> once(done_mutex);
    done = DoneOnce{};
}
