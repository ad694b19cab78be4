#include "portal/login_rates.h"

#include "core/str_utils.h"

namespace {

constexpr size_t RATE_PIECE_MAX = 60;

}  // namespace

LoginRates login_rates(const radius_accept_values& v) {
    LoginRates rates;
    if (v.max_up != 0 && v.max_down != 0) {
        rates.download = std::to_string(v.max_down / 1024) + "kbit";
        rates.upload = std::to_string(v.max_up / 1024) + "kbit";
        return rates;
    }
    // Up to two pieces of at most 60 characters, each ended by a "/".
    std::string pieces[2];
    int count = 0;
    size_t at = 0;
    const std::string& text = v.rate_limit;
    while (count < 2 && at < text.size() && text[at] != '/') {
        const size_t end = std::min(text.find('/', at), text.size());
        const size_t length = std::min(end - at, RATE_PIECE_MAX);
        pieces[count++] = text.substr(at, length);
        at += length;
        if (at < text.size() && text[at] == '/') at++;
    }
    for (std::string& piece : pieces) {
        to_lower(piece);
        if (count == 2) piece += "bit";
    }
    rates.upload = pieces[0];
    rates.download = pieces[1];
    return rates;
}
