/*
 * Keeps the status period in an atomic and the last download and upload pair under a mutex, so a
 * reader gets both figures of the same hand-over together.
 */
#include "controller/sctrl_rates.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> period{0};
std::mutex rates_mutex;
SctrlRates last;

}  // namespace

int sctrl_rates_period() { return period; }
void sctrl_set_rates_period(int passes) { period = passes; }

void sctrl_set_rates(uint64_t download_bytes_per_second, uint64_t upload_bytes_per_second) {
    std::lock_guard<std::mutex> lock(rates_mutex);
    last = SctrlRates{download_bytes_per_second, upload_bytes_per_second};
}

SctrlRates sctrl_rates() {
    std::lock_guard<std::mutex> lock(rates_mutex);
    return last;
}
