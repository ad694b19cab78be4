// Times one accounting pass against the two "iptables -L -x" listings it
// reads, in the same process and router, with 10, 100 and 1000 active
// sessions whose MARK rules are loaded directly (one iptables-restore per
// step). Run only inside a sandbox router: it changes the mangle table.
//
//   bench_accounting [PASSES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/lan_size.h"
#include "sessions/accounting_pass.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double median_ms(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void read_both_listings() {
    env().read_output("iptables -v -n -x -t mangle -L POSTROUTING");
    env().read_output("iptables -v -n -x -t mangle -L PREROUTING");
}

// Logs in the slots from `from` up to `to` (exclusive) and loads their MARK rules.
bool add_sessions(const std::vector<std::string>& addresses, size_t from, size_t to) {
    std::string rules = "*mangle\n";
    for (size_t i = from; i < to; i++) {
        const std::optional<Session> slot =
            session_copy(session_login("bench", addresses[i], addresses[i], "02-00-00-00-00-01",
                                       "2048kbit", "1024kbit", 0, 0, 86400, 0, "N/A"));
        if (!slot) return false;
        rules += "-I PREROUTING -s " + addresses[i] + " -j MARK --set-mark " + slot->upload_mark +
                 "\n-I POSTROUTING -d " + addresses[i] + " -j MARK --set-mark " +
                 slot->download_mark + "\n";
    }
    rules += "COMMIT\n";
    FILE* restore = popen("iptables-restore --noflush", "w");
    if (restore == nullptr) return false;
    fputs(rules.c_str(), restore);
    return pclose(restore) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    daemon_state().lan_bridge = "br-lan";
    daemon_state().max_inactive_time = 86400;
    session_table_clear();
    session_table_preallocate(LanClass::large);
    std::vector<std::string> addresses;
    for (uint32_t i = 0; i < session_table_size() && addresses.size() < 1000; ++i) {
        const std::string address = session_copy(SlotId{i})->address;
        if (address != "10.200.0.1") addresses.push_back(address);
    }

    printf("%8s %14s %14s %8s\n", "sessions", "listings ms", "pass ms", "ratio");
    size_t active = 0;
    for (size_t size : {10u, 100u, 1000u}) {
        if (!add_sessions(addresses, active, size)) {
            fprintf(stderr, "could not set up %zu sessions\n", size);
            return 1;
        }
        active = size;
        accounting_pass(0);  // the first reading of each new counter
        const double listings = median_ms(passes, read_both_listings);
        const double pass = median_ms(passes, [] { accounting_pass(1); });
        printf("%8zu %14.2f %14.2f %8.2f\n", size, listings, pass, pass / listings);
        if (session_active_count() != static_cast<int>(size)) {
            fprintf(stderr, "the pass counted %d active sessions, not %zu\n",
                    session_active_count(), size);
            return 1;
        }
    }
    return 0;
}
