// Drives the firewall operations inside a sandbox router, for the
// end-to-end suites and the benchmark. Never run it on the machine itself.
//
// One command per run; the active clients are kept between runs in a state
// file in the backup file's line format, so a removal sees the same table
// the daemon would have:
//   firewall_tool donat | undonat
//   firewall_tool add ADDRESS DOWNLOAD_RATE UPLOAD_RATE
//       (a login's rules, bound to the client's MAC from the ARP table)
//   firewall_tool remove ADDRESS
//   firewall_tool fill COUNT DOWNLOAD_RATE UPLOAD_RATE
//       (the first COUNT addresses from 10.200.1.1 active, with their rules)
//   firewall_tool backup-of-fill COUNT DOWN UP FILE   (a backup file of the
//       first COUNT fill sessions, no rules)
//   firewall_tool rules-of-backup FILE   (the rules of every session of a
//       backup file, as a daemon that restored it would hold them)
//   firewall_tool start-cost   (one command through the runner, the cost unit)
//   firewall_tool startup   (what the daemon's start-up does besides DoNAT:
//       the router firewall's BlockAll rules go (once the chains stand), the
//       walled garden and the admin redirections exist)
// The firewall is the backend the router's configuration file names.
//
// Many commands in one process, read from standard input, one a line, each
// answered by one line "ok elapsed_us=N" (or "error ..."):
//   firewall_tool session [--reference]
//     login ADDRESS DOWN UP | logout ADDRESS | readd ADDRESS
//     throttle ADDRESS | release ADDRESS | device ADDRESS | undevice ADDRESS
//     fill COUNT DOWN UP (the first COUNT fill addresses active) | donat | undonat
// --reference runs the command sequences as first defined (one process per
// command, every logout three removals that rebuild all shaping) instead
// of the daemon's rule changes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/lan_size.h"
#include "core/runners.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "firewall/captive_chains.h"
#include "firewall/client_rules.h"
#include "firewall/client_throttle.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "firewall/mac_address.h"
#include "reference_client_rules.h"
#include "sessions/session_backup.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

namespace {

const char* STATE_PATH = "/tmp/firewall_tool_sessions.txt";

double total_memory_mib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> kib;
            break;
        }
    }
    return kib / 1024;
}

void prepare() {
    DaemonState& state = daemon_state();
    state.lan_bridge = "br-lan";
    set_wan_interface_name("eth1");
    state.wireless_interfaces = {"wlan0"};
    state.total_memory_mib = total_memory_mib();
    if (settings_load() && current_settings()) {
        firewall_backend_install(firewall_backend_named(current_settings()->firewall_backend));
        if (std::optional<UrlHostPort> url =
                url_host_port(current_settings()->hotspot_srv_addr, 64)) {
            state.login_page_host = url->host;
        }
    }
    session_table_clear();
    session_table_preallocate(lan_class_of(state.total_memory_mib));
}

void save() {
    std::ofstream out(STATE_PATH, std::ios::trunc);
    for (const Session& s : session_active_copies()) out << session_backup_line(s);
}

template <typename Work>
long long elapsed_us(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

// The rule changes of one router: the daemon's, or the first-defined
// sequences with --reference.
struct Rules {
    bool reference = false;

    void add(const Session& s) const {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        const std::string down = s.download_rate.value_or(""), up = s.upload_rate.value_or("");
        if (reference) {
            reference_rules_add(s.address, mac_match_text(s.mac).value_or(""), down, up,
                                s.download_mark, s.upload_mark, 0);
        } else {
            client_rules_add(s.address, s.mac, down, up, s.download_mark, s.upload_mark, 0);
        }
    }
    void remove(const Session& s) const {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        if (reference) {
            for (int round = 0; round < 3; ++round) {
                reference_rules_remove(s.address, mac_match_text(s.mac).value_or(""),
                                       s.download_mark, s.upload_mark, 0);
            }
        } else {
            client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                                s.download_mark, s.upload_mark, 0);
        }
    }
    void device(const std::string& address, bool accepted) const {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        if (reference && accepted) reference_rules_add(address, "", "", "", "", "", 1);
        if (reference && !accepted) reference_rules_remove(address, "", "", "", 1);
        if (!reference && accepted) client_rules_add(address, "", "", "", "", "", 1);
        if (!reference && !accepted) client_rules_remove(address, "", "", "", "", 1);
    }
    void throttle(const Session& s, bool on) const {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        if (reference) {
            on ? reference_throttle(s) : reference_release(s);
        } else {
            on ? client_rules_throttle(s) : client_rules_release_throttle(s);
        }
    }
};

std::string fill_address(int i) {
    return "10.200." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

std::optional<Session> active(const std::string& address) {
    std::optional<Session> s = session_copy(session_find_by_ip(address));
    if (s && session_active(*s)) return s;
    return std::nullopt;
}

// The client's MAC as the router's ARP table knows it, as a login takes
// it; else one made of its address: 10.200.0.10 is 02-00-0A-C8-00-0A.
std::string mac_of(const std::string& address) {
    if (std::optional<std::string> known = arp_mac_of(address)) {
        to_upper(*known);
        replace_char(*known, ':', '-');
        return *known;
    }
    unsigned octets[4] = {};
    sscanf(address.c_str(), "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]);
    return format_alloc("02-00-%02X-%02X-%02X-%02X", octets[0], octets[1], octets[2], octets[3]);
}

std::optional<SlotId> login(const std::string& address, const std::string& down,
                            const std::string& up) {
    return session_login("tool", address, address, mac_of(address), down, up, 0, 0, 0, 0, "N/A");
}

// Runs one command of the session mode: "" when done, else why not.
std::string run(const Rules& rules, const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "donat" && w.size() == 1) {
        DoNAT();
        return "";
    }
    if (verb == "undonat" && w.size() == 1) {
        UndoNAT(LanAfterUndo::open);
        return "";
    }
    if (verb == "fill" && w.size() == 4) {
        for (int i = 0, count = atoi(w[1].c_str()); i < count; ++i) {
            if (active(fill_address(i))) continue;
            std::optional<SlotId> slot = login(fill_address(i), w[2], w[3]);
            if (!slot) return "no slot for " + fill_address(i);
            rules.add(*session_copy(slot));
        }
        return "";
    }
    if (verb == "login" && w.size() == 4) {
        std::optional<SlotId> slot = login(w[1], w[2], w[3]);
        if (!slot) return "no slot for " + w[1];
        rules.add(*session_copy(slot));
        return "";
    }
    if ((verb == "device" || verb == "undevice") && w.size() == 2) {
        rules.device(w[1], verb == "device");
        return "";
    }
    if (w.size() != 2) return "unknown command";
    std::optional<Session> s = active(w[1]);
    if (!s) return w[1] + " is not active";
    if (verb == "logout") {
        rules.remove(*s);
        session_reset(session_find_by_ip(w[1]));
    } else if (verb == "readd") {
        rules.remove(*s);
        rules.add(*s);
    } else if (verb == "throttle" || verb == "release") {
        rules.throttle(*s, verb == "throttle");
    } else {
        return "unknown command";
    }
    return "";
}

int session(bool reference) {
    const Rules rules{reference};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        if (w.empty()) continue;
        std::string error;
        const long long us = elapsed_us([&] { error = run(rules, w); });
        if (error.empty()) {
            printf("ok elapsed_us=%lld\n", us);
        } else {
            printf("error %s\n", error.c_str());
        }
        fflush(stdout);
    }
    return 0;
}

void print_elapsed(long long us) { printf("elapsed_us=%lld\n", us); }

int add(const std::string& address, const std::string& down, const std::string& up) {
    std::optional<SlotId> slot = login(address, down, up);
    if (!slot) {
        fprintf(stderr, "no slot for %s\n", address.c_str());
        return 1;
    }
    const Session s = *session_copy(slot);
    print_elapsed(elapsed_us([&] { Rules{}.add(s); }));
    save();
    return 0;
}

int remove(const std::string& address) {
    std::optional<Session> s = active(address);
    if (!s) {
        fprintf(stderr, "%s is not active\n", address.c_str());
        return 1;
    }
    print_elapsed(elapsed_us([&] { Rules{}.remove(*s); }));
    session_reset(session_find_by_ip(address));
    save();
    return 0;
}

int fill(int count, const std::string& down, const std::string& up) {
    const std::string error = run(Rules{}, {"fill", std::to_string(count), down, up});
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    save();
    return 0;
}

// A daemon that restored the backup file has the sessions but not their
// rules: these are the rules its logins had made.
int rules_of_backup(const std::string& path) {
    session_table_clear();
    session_table_preallocate(lan_class_of(daemon_state().total_memory_mib));
    backup_restore(path);
    for (const Session& s : session_active_copies()) Rules{}.add(s);
    return 0;
}

int backup_of_fill(int count, const std::string& down, const std::string& up,
                   const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    for (int i = 0; i < count; ++i) {
        std::optional<SlotId> slot = login(fill_address(i), down, up);
        if (!slot) return 1;
        out << session_backup_line(*session_copy(slot));
    }
    return out ? 0 : 1;
}

int start_cost() {
    const int rounds = 20;
    const long long us = elapsed_us([&] {
        for (int i = 0; i < rounds; ++i) run_command("tc qdisc show dev lo > /dev/null");
    });
    print_elapsed(us / rounds);
    return 0;
}

int startup() {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    firewall_backend().remove_router_blockall();
    firewall_backend().prepare_walled_garden(3600);
    firewall_backend().install_admin_redirects();
    return 0;
}

int usage() {
    fprintf(stderr,
            "usage: firewall_tool donat | undonat | add ADDRESS DOWN UP | remove ADDRESS |"
            " fill COUNT DOWN UP | backup-of-fill COUNT DOWN UP FILE | rules-of-backup FILE |"
            " start-cost | startup | session [--reference]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    prepare();
    const std::string& command = args[0];
    if (command == "session" && args.size() <= 2) {
        if (args.size() == 2 && args[1] != "--reference") return usage();
        return session(args.size() == 2);
    }
    if (command == "rules-of-backup" && args.size() == 2) return rules_of_backup(args[1]);
    if (command == "backup-of-fill" && args.size() == 5) {
        return backup_of_fill(atoi(args[1].c_str()), args[2], args[3], args[4]);
    }
    if (command == "start-cost" && args.size() == 1) return start_cost();
    if (command == "startup" && args.size() == 1) return startup();
    backup_restore(STATE_PATH);
    if (command == "donat" && args.size() == 1) {
        print_elapsed(elapsed_us([] { DoNAT(); }));
        return 0;
    }
    if (command == "undonat" && args.size() == 1) {
        print_elapsed(elapsed_us([] { UndoNAT(LanAfterUndo::open); }));
        save();
        return 0;
    }
    if (command == "add" && args.size() == 4) return add(args[1], args[2], args[3]);
    if (command == "remove" && args.size() == 2) return remove(args[1]);
    if (command == "fill" && args.size() == 4) return fill(atoi(args[1].c_str()), args[2], args[3]);
    return usage();
}
