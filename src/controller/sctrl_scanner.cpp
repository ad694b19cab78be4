// The scanner: one link at a time to the next address of the AP list, an
// info request on it, and the answer applied to that address's record.
#include <optional>
#include <string>
#include <vector>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_threads.h"
#include "controller/sctrl_uplink.h"
#include "core/env.h"
#include "core/log.h"
#include "core/restart.h"

namespace {

constexpr unsigned PERIOD_MS = 100;
constexpr double PERIOD_SECONDS = 0.1;
constexpr unsigned REPLY_POLL_MS = 10;
constexpr double REPLY_POLL_SECONDS = 0.01;
constexpr int REPLY_POLLS = 300;  // 3 s
constexpr unsigned AFTER_REPLY_MS = 1000;
constexpr int TURNS_PER_WAN_CHECK = 200;
constexpr int NO_STATE_SEEN = 100;

enum class Step { open_next, connecting, connected };

class Scanner {
  public:
    // False when the thread must end.
    bool turn();

  private:
    void next_record();
    void watch_link();
    bool open_link();
    void ask_for_data();
    void check_wan_address();

    std::optional<size_t> cursor_;
    Step step_ = Step::open_next;
    int last_state_ = NO_STATE_SEEN;
    long turns_ = 0;
    std::string wan_ip_ = sctrl_wan_ip().value_or("");
};

// After the last record the scanner elects (dropping its link) and starts
// again from a refreshed list.
void Scanner::next_record() {
    step_ = Step::open_next;
    size_t next = *cursor_ + 1;
    if (next < sctrl_ap_list().size()) {
        cursor_ = next;
        return;
    }
    cursor_.reset();
    sctrl_maintain_uplink(SctrlUplinkMode::drop_scanner);
}

void Scanner::watch_link() {
    sctrl_client_link& link = sctrl_scanner_link();
    if (!link.exists()) return;
    link.update();
    const int state = link.state();
    if (state == last_state_) return;
    last_state_ = state;
    if (!cursor_) return;
    sctrl_ap_list().mark_contacted(*cursor_, sctrl_own_wan_ip());
    if (sctrl_link_failed(state)) {
        sctrl_ap_list().clear_election_data(*cursor_);
        next_record();
    } else if (state == UDPLINK_CLIENT_STATE_CONNECTION_DENIED) {
        // A full server: the peer lives, so it keeps its data; waiting on
        // it would stall the round.
        next_record();
    } else if (state == UDPLINK_CLIENT_STATE_CONNECTED) {
        step_ = Step::connected;
    }
}

bool Scanner::open_link() {
    sctrl_scanner_link().replace(nullptr);
    if (!cursor_) return true;
    std::optional<std::string> address = sctrl_ap_list().address_at(*cursor_);
    const std::optional<SctrlGroupKey>& key = sctrl_group_key();
    if (!address || !key) return false;
    udplink_client* client =
        sctrl_open_link(*address + ":" + std::to_string(SCTRL_PEER_PORT), *key);
    if (!client) return false;
    sctrl_scanner_link().replace(client);
    step_ = Step::connecting;
    return true;
}

// Waits at most 3 s for the answer and applies what arrives: the answer and,
// after it, the walled-garden record.
void Scanner::ask_for_data() {
    sctrl_client_link& link = sctrl_scanner_link();
    std::optional<std::string> request = sctrl_build_request();
    if (request) {
        link.send(reinterpret_cast<const uint8_t*>(request->c_str()),
                  static_cast<int>(request->size()) + 1);
    }
    std::vector<uint8_t> payload;
    for (int poll = 0; request && poll < REPLY_POLLS; ++poll) {
        env().sleep_ms(REPLY_POLL_MS);
        const std::time_t now = sctrl_clock_refresh();
        link.advance(REPLY_POLL_SECONDS);
        link.update();
        if (!link.receive(&payload)) continue;
        std::optional<SctrlRecord> record = sctrl_parse_record(payload.data(), payload.size());
        if (!record) continue;
        sctrl_ap_list().apply(*record, now);
        sctrl_ap_list().mark_answered(*cursor_);
    }
    env().sleep_ms(AFTER_REPLY_MS);
    next_record();
}

// A new WAN address means a new subnet and a new group: start afresh.
void Scanner::check_wan_address() {
    std::string now = sctrl_wan_ip().value_or("");
    if (!wan_ip_.empty() && !now.empty() && now != wan_ip_) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "Weird Exit???");
        request_restart("new WAN address");
    }
    wan_ip_ = now;
}

bool Scanner::turn() {
    ++turns_;
    if (!cursor_) {
        sctrl_refresh_ap_list();
        if (sctrl_ap_list().size() > 0) cursor_ = 0;
    }
    watch_link();
    if (step_ == Step::open_next && !open_link()) return false;
    if (step_ == Step::connected &&
        sctrl_scanner_link().state() == UDPLINK_CLIENT_STATE_CONNECTED) {
        ask_for_data();
    }
    env().sleep_ms(PERIOD_MS);
    sctrl_scanner_link().advance(PERIOD_SECONDS);
    if (turns_ % TURNS_PER_WAN_CHECK == 0) check_wan_address();
    return true;
}

}  // namespace

void sctrl_scanner_thread() {
    Scanner scanner;
    while (scanner.turn()) {
    }
}
