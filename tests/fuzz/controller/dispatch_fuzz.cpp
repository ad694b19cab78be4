// Payloads as they come off the controller's links, into the server and the
// uplink dispatch of an access point that is master of a small group. No
// network and no processes: the sends are recorded, commands never start.
// A payload the record parse refuses must leave no trace: nothing sent,
// nothing stored.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_dispatch.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_records.h"
#include "controller/sctrl_state.h"
#include "core/env.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// Runs nothing and writes nothing; the clock stands still.
class QuietEnv : public Env {
  public:
    // Every spawn reports SPAWN_FAILED and every read gives nothing, so dispatched commands never
    // appear to succeed; exit aborts, so any exit path shows up as a crash.
    int spawn_and_wait(const std::string&, bool) override { return SPAWN_FAILED; }
    std::optional<std::string> read_output(const std::string&) override { return std::nullopt; }
    std::optional<std::string> read_program_output(const std::vector<std::string>&,
                                                   size_t) override {
        return std::nullopt;
    }
    std::optional<std::string> run_with_input(const std::vector<std::string>&, const std::string&,
                                              size_t) override {
        return std::nullopt;
    }
    int run_with_input_status(const std::vector<std::string>&, const std::string&) override {
        return SPAWN_FAILED;
    }
    void run_detached(const std::string&) override {}
    void log(int, const std::string&) override {}
    void sleep_ms(unsigned) override {}
    ForkSide fork_background() override { return ForkSide::failed; }
    [[noreturn]] void exit_process(int) override { std::abort(); }
    // Fixed at the same second the own record is applied with during setup.
    std::time_t now() override { return 1700000000; }
    std::int64_t monotonic_ms() override { return 0; }
};

// Counts every send through the fake hooks; reset just before dispatch so setup sends are not
// counted.
int sends = 0;

void install_fakes() {
    // Static, so the installed environment stays valid for every later input.
    static QuietEnv quiet;
    set_env(&quiet);
    SctrlSendHooks fake;
    fake.to_slot = [](int slot, const std::string& text) {
        require(slot >= 0 && slot < SCTRL_SERVER_SLOTS && text.size() < SCTRL_RECORD_BYTES);
        ++sends;
        return true;
    };
    fake.slot_address = [](int slot) { return "10.0.0." + std::to_string(slot % 250) + ":4445"; };
    fake.to_slots_except = [](const std::string& text, const std::string&) {
        require(text.size() < SCTRL_RECORD_BYTES);
        ++sends;
        return 1;
    };
    fake.to_uplink = [](const std::string& text) {
        require(text.size() < SCTRL_RECORD_BYTES);
        ++sends;
        return true;
    };
    install_sctrl_send_hooks(fake);
}

// This AP (10.0.0.2) is master; 10.0.0.3 is its slave.
void master_of_small_group() {
    // State is rebuilt for every input, so nothing one payload stored carries into the next.
    sctrl_state_reset();
    sctrl_ap_list().clear();
    sctrl_state().enabled = 1;
    sctrl_set_own_wan_ip("10.0.0.2");
    sctrl_set_ap_mac("02-00-00-00-00-02");
    sctrl_set_ap_model("Box");
    sctrl_ap_list().add_missing({"10.0.0.2", "10.0.0.3"});
    sctrl_ap_list().mark_contacted(0, "10.0.0.2");
    SctrlApData own;
    own.points = 500;
    own.mac = "02-00-00-00-00-02";
    own.wan_ip = "10.0.0.2";
    own.model = "Box";
    // The own answer is parsed back and applied, so the list holds this AP's 500 points before the
    // election; the NUL is appended because the parse takes only text that ends in one.
    std::string answer = *sctrl_answer_request(sctrl_request_ids(), own).answer;
    sctrl_ap_list().apply(*sctrl_parse_record(answer + '\0'), 1700000000);
    sctrl_ap_list().elect();
    require(sctrl_is_master());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression runs install_fakes once, on the first input.
    static bool ready = (install_fakes(), true);
    (void)ready;
    master_of_small_group();
    // Whether the parse accepts the payload is noted before the dispatches that could change
    // state.
    const bool taken = sctrl_parse_record(data, size).has_value();
    sends = 0;
    // The server slot comes from the size, e.g. 605 bytes give slot 5.
    sctrl_server_dispatch(static_cast<int>(size % 600), data, size);
    const int uplink_answer = sctrl_uplink_dispatch(data, size);
    require(uplink_answer == 0 || uplink_answer == 1);
    // A refused payload must send nothing, give no uplink answer, and store no change, report flag
    // or pending status.
    if (!taken) {
        require(sends == 0 && uplink_answer == 0);
        require(sctrl_state().records_changed == 0 && sctrl_state().reporting_enabled == 0);
        require(sctrl_ap_list().take_pending_statuses().empty());
    }
    return 0;
}
