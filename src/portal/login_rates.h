// The rate texts a login grants, from the values of its Access-Accept.
#pragma once

#include <string>

#include "radius/messages.h"

struct LoginRates {
    std::string download;
    std::string upload;
};

// Both WISPr maxima given: each divided by 1024, "<n>kbit". Otherwise the
// rate-limit text "up/down", lower-cased, "bit" appended when both halves
// are there; a single value is the upload rate alone.
LoginRates login_rates(const radius_accept_values& values);
