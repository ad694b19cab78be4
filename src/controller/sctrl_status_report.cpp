/*
 * Fills an SctrlStatus from the memory and load probes, the passed rates, the session count and
 * the reporting flag, and returns what sctrl_build_status makes of it.
 */
#include "controller/sctrl_status_report.h"

#include "controller/sctrl_probes.h"
#include "controller/sctrl_records.h"
#include "controller/sctrl_state.h"
#include "sessions/session_table.h"

std::optional<std::string> sctrl_own_status(const SctrlRates& rates) {
    static MemoryFigures memory;
    static LoadAverages load;
    sctrl_memory_figures(memory);
    sctrl_load(load);
    const SctrlState& state = sctrl_state();
    // A CPU count below 1 counts as 1, so the loads are never divided by zero; with 4 CPUs a
    // one-minute load of 2.0 is reported as 0.5.
    const double cpus = state.cpu_count > 0 ? state.cpu_count.load() : 1;
    SctrlStatus status;
    status.ap_mac = sctrl_ap_mac();
    status.download_rate = rates.download;
    status.upload_rate = rates.upload;
    status.active_sessions = session_active_count();
    status.memory_total = memory.total_kb;
    status.memory_used = memory.used_kb;
    status.memory_free = memory.free_kb;
    status.load_1 = load.one / cpus;
    status.load_5 = load.five / cpus;
    status.load_15 = load.fifteen / cpus;
    status.reporting = state.reporting_enabled;
    return sctrl_build_status(status);
}
