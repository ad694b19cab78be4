// The rates a login grants, from the values of its Access-Accept, in the
// form the session keeps ("<n>kbit"): a client is never left unshaped.
#pragma once

#include <string>

#include "radius/messages.h"

struct LoginRates {
    std::string download;
    std::string upload;
    // speed_limit stands in for a rate that was missing or unreadable.
    bool fell_back = false;
};

// Both WISPr maxima given: each divided by 1024 into kbit. Otherwise the
// vendor rate-limit text "rx[/tx] [bursts...]": its first pair (rx is what
// the client sends, its upload; one value sets both), the burst fields
// ignored. A direction the text gives no readable rate takes its WISPr
// maximum when there is one, else speed_limit (rate_text.h).
LoginRates login_rates(const radius_accept_values& values, const std::string& speed_limit);
