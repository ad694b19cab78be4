/*
 * Reads rate texts as kbit through one shared core, kbit_of. It reads the leading digits, then a
 * unit, or, when nothing follows, a bits-per-unit value the caller gives: 1 for rate_kbit and 10^6
 * for speed_limit_kbit. The result is bits divided by 1000, rounded down but never below 1.
 */
#include "core/rate_text.h"

#include <algorithm>
#include <cctype>

#include "core/settings.h"

namespace {

// Digits enough for RATE_KBIT_MAX in bits per second, and no overflow.
constexpr size_t DIGITS_MAX = 12;

// Bits per second of one unit; none for a text that is no unit.
std::optional<uint64_t> unit_bits(std::string_view unit) {
    // A trailing "bit" in any case is stripped first; "Kbit" leaves "K" (1000), and "bit" leaves
    // "" (1).
    if (unit.size() >= 3) {
        const std::string_view bit = unit.substr(unit.size() - 3);
        if (tolower(bit[0]) != 'b' || tolower(bit[1]) != 'i' || tolower(bit[2]) != 't') {
            return std::nullopt;
        }
        unit.remove_suffix(3);
    }
    if (unit.empty()) return 1;
    if (unit.size() != 1) return std::nullopt;
    switch (tolower(unit[0])) {
        case 'k':
            return 1'000;
        case 'm':
            return 1'000'000;
        case 'g':
            return 1'000'000'000;
    }
    return std::nullopt;
}

std::optional<uint64_t> kbit_of(std::string_view text, uint64_t bare_unit_bits) {
    size_t digits = 0;
    uint64_t number = 0;
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) {
        number = number * 10 + static_cast<uint64_t>(text[digits] - '0');
        // More than 12 digits is rejected, so number stays below 10^13 and cannot overflow.
        if (++digits > DIGITS_MAX) return std::nullopt;
    }
    if (digits == 0 || number == 0) return std::nullopt;
    const std::string_view unit = text.substr(digits);
    const std::optional<uint64_t> bits = unit.empty() ? bare_unit_bits : unit_bits(unit);
    // The limit is checked by division before any multiplying; with 10^6 bits per unit, numbers up
    // to 100000 (100 Gbit/s) pass.
    if (!bits || number > RATE_KBIT_MAX * 1000 / *bits) return std::nullopt;
    // A bare "500" gives 500 / 1000 = 0, raised to 1; "2M" gives 2000000 / 1000 = 2000.
    return std::max<uint64_t>(number * *bits / 1000, 1);
}

}  // namespace

std::optional<uint64_t> rate_kbit(std::string_view text) { return kbit_of(text, 1); }

std::string kbit_text(uint64_t kbit) { return std::to_string(kbit) + "kbit"; }

std::optional<uint64_t> speed_limit_kbit(std::string_view setting) {
    return kbit_of(setting, 1'000'000);
}

uint64_t fallback_kbit(std::string_view speed_limit) {
    return speed_limit_kbit(speed_limit).value_or(SPEED_LIMIT_DEFAULT_KBIT);
}

std::string current_speed_limit() {
    const std::shared_ptr<const Settings> settings = current_settings();
    // Before the first load, "" is returned; speed_limit_kbit rejects it, so fallback_kbit gives
    // the default.
    return settings ? settings->speed_limit : "";
}
