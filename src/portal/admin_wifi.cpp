// "/set_wifi" and "/set_wifi2": the main and guest Wi-Fi of every radio.
#include "portal/admin_wifi.h"

#include <cstdlib>

#include "core/env.h"
#include "core/guest_wifi_key.h"
#include "core/runners.h"
#include "core/uci.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"

namespace {

// Lengths handed to portal_param for each form field.
constexpr size_t SSID_SIZE = 100;
constexpr size_t KEY_SIZE = 64;
constexpr size_t FLAG_SIZE = 2;
constexpr size_t COUNT_SIZE = 3;
constexpr size_t CHANNEL_SIZE = 5;
// finish makes this many one-second waits, so the radios have come back before their info is read
// again.
constexpr unsigned WIFI_RESTART_SECONDS = 15;

// Fills the radio index into a UCI key, e.g. ("wireless.guest%d.ssid", 1) gives
// "wireless.guest1.ssid".
std::string radio_key(const char* format, int radio) { return format_alloc(format, radio); }

// Commits the wireless changes and restarts the radios, waits for them and
// lets the controller read them again; then the common answer.
void finish(PortalRequest& request, bool changed) {
    // Without a change nothing is committed and no radio restarts; records_changed still runs and
    // "ok" is answered either way.
    if (changed) {
        uci_commit("wireless && wifi");
        for (unsigned second = 0; second < WIFI_RESTART_SECONDS; ++second) env().sleep_ms(1000);
        admin_run(admin_hooks().read_radio_info);
    }
    admin_run(admin_hooks().records_changed);
    env().sleep_ms(5);
    request.answer(admin_text("ok"));
}

}  // namespace

void admin_set_wifi(PortalRequest& request) {
    const std::string ssid = portal_param(request, "ssid", SSID_SIZE);
    const std::string disabled = portal_param(request, "disabled", FLAG_SIZE);
    // atoi gives 0 for an empty or non-numeric count, so no radio is touched and the answer is
    // "ok" without a restart.
    const int count = std::atoi(portal_param(request, "count", COUNT_SIZE).c_str());
    // There are only three channel fields, so radios from index 3 on keep their channel (the i < 3
    // test below).
    const std::string channels[] = {portal_param(request, "chnl0", CHANNEL_SIZE),
                                    portal_param(request, "chnl1", CHANNEL_SIZE),
                                    portal_param(request, "chnl2", CHANNEL_SIZE)};
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        // Both settings are applied to a radio before they are combined, so the second is still
        // set when the first already changed.
        const bool off = uci_set_if_changed(
            radio_key("wireless.default_radio%d.disabled", i),
            radio_key("wireless.default_radio%d.disabled=", i) + disabled, disabled);
        const bool name = uci_set_if_changed(
            radio_key("wireless.default_radio%d.ssid", i),
            radio_key("wireless.default_radio%d.ssid=", i) + "\"" + ssid + "\"", ssid);
        changed = changed || off || name;
        // A channel of "-1" leaves that radio's channel as it is.
        if (i < 3 && channels[i] != "-1") {
            const std::string& channel = channels[i];
            if (uci_set_if_changed(
                    radio_key("wireless.radio%d.channel", i),
                    radio_key("wireless.radio%d.channel=", i) + "\"" + channel + "\"", channel)) {
                changed = true;
            }
        }
    }
    finish(request, changed);
}

void admin_set_guest_wifi(PortalRequest& request) {
    const std::string ssid = portal_param(request, "ssid", SSID_SIZE);
    const std::string key = portal_param(request, "pass", KEY_SIZE);
    // A nonzero is_hs makes the guest network open; guest_wifi_set_key gets that together with the
    // key for each radio.
    const int open = std::atoi(portal_param(request, "is_hs", FLAG_SIZE).c_str());
    const std::string disabled = portal_param(request, "disabled", FLAG_SIZE);
    const int count = std::atoi(portal_param(request, "count", COUNT_SIZE).c_str());
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const bool off =
            uci_set_if_changed(radio_key("wireless.guest%d.disabled", i),
                               radio_key("wireless.guest%d.disabled=", i) + disabled, disabled);
        const bool name =
            uci_set_if_changed(radio_key("wireless.guest%d.ssid", i),
                               radio_key("wireless.guest%d.ssid=", i) + "\"" + ssid + "\"", ssid);
        // It is called for every radio, like the other two settings, and only then combined into
        // changed.
        const bool secured = guest_wifi_set_key(i, open != 0, key);
        changed = changed || off || name || secured;
    }
    finish(request, changed);
}
