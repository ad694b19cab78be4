// The group's throughput figures: the accounting pass measures the bytes
// per second of all clients over the controller's status period and hands
// them here for its status report.
#pragma once

#include <cstdint>

// Passes per status report; 0 while the uplink does not report (the
// accounting pass then measures nothing).
int sctrl_rates_period();
void sctrl_set_rates_period(int passes);

void sctrl_set_rates(uint64_t download_bytes_per_second, uint64_t upload_bytes_per_second);
struct SctrlRates {
    uint64_t download = 0;
    uint64_t upload = 0;
};
// The figures last handed over.
SctrlRates sctrl_rates();
