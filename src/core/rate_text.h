// Rates of the clients' shaping. Whatever unit a rate arrives in (a RADIUS
// attribute, a peer access point, an older backup file, a setting), it is
// read here, and every reader after the login sees it in one form,
// "<n>kbit". Units are tc's: a bare number is bits per second, k 1000,
// M 10^6, G 10^9 of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The highest rate taken, 100 Gbit/s: above it a text is not read.
inline constexpr uint64_t RATE_KBIT_MAX = 100'000'000;
// What shapes a client when speed_limit cannot be read either (its default).
inline constexpr uint64_t SPEED_LIMIT_DEFAULT_KBIT = 50'000;

// "<digits>[k|M|G][bit]" (the unit letter in either case): the rate in
// kbit, a positive rate below 1 kbit counting as 1. None for 0, for an empty
// or malformed text (blanks, a fraction, bytes per second) and above
// RATE_KBIT_MAX.
std::optional<uint64_t> rate_kbit(std::string_view text);

// "<kbit>kbit".
std::string kbit_text(uint64_t kbit);

// The speed_limit setting, whose bare number is in Mbit/s ("50" is 50000
// kbit); a unit is taken as rate_kbit takes it. None as rate_kbit.
std::optional<uint64_t> speed_limit_kbit(std::string_view setting);

// The rate a client gets when its own cannot be read: speed_limit, or
// SPEED_LIMIT_DEFAULT_KBIT when that cannot be read either.
uint64_t fallback_kbit(std::string_view speed_limit);
// speed_limit of the current settings; "" before the first load.
std::string current_speed_limit();
