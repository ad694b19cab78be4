// Drives the firewall operations inside a sandbox router, one command per
// run, for the end-to-end suite and the benchmark. The active clients are
// kept between runs in a state file in the backup file's line format, so a
// removal sees the same table the daemon would have.
//
//   firewall_tool donat | undonat
//   firewall_tool add ADDRESS DOWNLOAD_RATE UPLOAD_RATE
//   firewall_tool remove ADDRESS
//   firewall_tool fill COUNT DOWNLOAD_RATE UPLOAD_RATE
//       (the first COUNT addresses from 10.200.1.1 active, with their rules)
//   firewall_tool remove-batched ADDRESS   (benchmark only: the same removal
//       commands, the tc ones run as one "tc -force -batch" per round)
//   firewall_tool reference   (one command through the runner, the cost unit)
//
// Each command prints "elapsed_us=N" for the firewall work alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/daemon_state.h"
#include "core/lan_size.h"
#include "core/runners.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "core/system_env.h"
#include "firewall/captive_chains.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_mutex.h"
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
    if (settings_load() == 0 && current_settings()) {
        std::string host;
        int port = 0;
        if (url_host_port(current_settings()->hotspot_srv_addr, host, 64, port) == 0) {
            state.login_page_host = host;
        }
    }
    session_table_clear();
    session_table_preallocate(lan_class_of(state.total_memory_mib));
    backup_restore(STATE_PATH);
}

void save() {
    std::ofstream out(STATE_PATH, std::ios::trunc);
    for (const Session& s : session_active_copies()) out << session_backup_line(s);
}

template <typename Work>
void timed(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    auto elapsed = std::chrono::steady_clock::now() - start;
    printf("elapsed_us=%lld\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
}

int add(const std::string& address, const std::string& down, const std::string& up) {
    Session* slot =
        session_login("tool", address, address, "02-00-00-00-00-01", down, up, 0, 0, 0, 0, "N/A");
    if (slot == nullptr) {
        fprintf(stderr, "no slot for %s\n", address.c_str());
        return 1;
    }
    Session s = *session_copy(slot);
    timed([&] {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        client_rules_add(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                         s.download_mark, s.upload_mark, 0);
    });
    save();
    return 0;
}

int remove(const std::string& address) {
    Session* slot = session_find_by_ip(address);
    std::optional<Session> s = session_copy(slot);
    if (!s || !session_active(*s)) {
        fprintf(stderr, "%s is not active\n", address.c_str());
        return 1;
    }
    timed([&] {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        for (int round = 0; round < 3; ++round) {
            client_rules_remove(s->address, s->download_rate.value_or(""),
                                s->upload_rate.value_or(""), s->download_mark_removal,
                                s->upload_mark_removal, 0);
        }
    });
    session_reset(slot);
    save();
    return 0;
}

// Clients 10.200.1.1 onwards, each with its full rules, to load the table.
int fill(int count, const std::string& down, const std::string& up) {
    for (int i = 0; i < count; ++i) {
        std::string address =
            "10.200." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        Session* slot = session_login("tool", address, address, "02-00-00-00-00-02", down, up, 0, 0,
                                      0, 0, "N/A");
        if (slot == nullptr) return 1;
        Session s = *session_copy(slot);
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        client_rules_add(s.address, down, up, s.download_mark, s.upload_mark, 0);
    }
    save();
    return 0;
}

// Collects the commands instead of running them, for the batched variant.
class CapturingEnv : public SystemEnv {
  public:
    int spawn_and_wait(const std::string& command, bool) override {
        commands.push_back(command);
        return 0;
    }
    std::vector<std::string> commands;
};

// The same commands as the triple removal; per round the tc ones go to one
// batch file run by a single tc process, the iptables ones run one by one.
int remove_batched(const std::string& address) {
    Session* slot = session_find_by_ip(address);
    std::optional<Session> s = session_copy(slot);
    if (!s || !session_active(*s)) return 1;
    CapturingEnv capture;
    set_env(&capture);
    client_rules_remove(s->address, "", "", s->download_mark_removal, s->upload_mark_removal, 0);
    set_env(nullptr);
    const std::string batch = "/tmp/firewall_tool.batch";
    timed([&] {
        for (int round = 0; round < 3; ++round) {
            std::ofstream file(batch, std::ios::trunc);
            std::vector<std::string> others;
            for (const std::string& command : capture.commands) {
                if (command.rfind("tc ", 0) == 0) {
                    file << command.substr(3) << "\n";
                } else {
                    others.push_back(command);
                }
            }
            file.close();
            run_command("tc -force -batch " + batch + " > /dev/null 2>&1");
            for (const std::string& command : others) run_command(command);
        }
    });
    session_reset(slot);
    save();
    return 0;
}

int reference() {
    const int rounds = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) run_command("tc qdisc show dev lo > /dev/null");
    auto elapsed = std::chrono::steady_clock::now() - start;
    printf("elapsed_us=%lld\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / rounds));
    return 0;
}

int usage() {
    fprintf(stderr,
            "usage: firewall_tool donat | undonat | add ADDRESS DOWN UP | remove ADDRESS |"
            " fill COUNT DOWN UP | remove-batched ADDRESS | reference\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    prepare();
    const std::string& command = args[0];
    if (command == "donat" && args.size() == 1) {
        timed([] { DoNAT(); });
        return 0;
    }
    if (command == "undonat" && args.size() == 1) {
        timed([] { UndoNAT(); });
        save();
        return 0;
    }
    if (command == "add" && args.size() == 4) return add(args[1], args[2], args[3]);
    if (command == "remove" && args.size() == 2) return remove(args[1]);
    if (command == "remove-batched" && args.size() == 2) return remove_batched(args[1]);
    if (command == "reference" && args.size() == 1) return reference();
    if (command == "fill" && args.size() == 4) return fill(atoi(args[1].c_str()), args[2], args[3]);
    return usage();
}
