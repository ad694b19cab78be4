#include "portal/login_rates.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/rate_text.h"

namespace {

// WISPr maxima are bits per second, taken in steps of 1024 as they always
// were: a little below what the same figure means to tc.
std::optional<uint64_t> wispr_kbit(uint32_t bits_per_second) {
    if (bits_per_second == 0) return std::nullopt;
    return std::max<uint64_t>(bits_per_second / 1024, 1);
}

struct VendorPair {
    std::string_view upload;
    std::string_view download;
};

// "rx[/tx]" ahead of the first blank; a third "/" piece is not read.
VendorPair vendor_pair(std::string_view text) {
    const size_t start = std::min(text.find_first_not_of(" \t"), text.size());
    text = text.substr(start);
    text = text.substr(0, text.find_first_of(" \t"));
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return {text, text};
    const std::string_view download = text.substr(slash + 1);
    return {text.substr(0, slash), download.substr(0, download.find('/'))};
}

}  // namespace

LoginRates login_rates(const radius_accept_values& v, const std::string& speed_limit) {
    std::optional<uint64_t> download, upload;
    if (v.max_up != 0 && v.max_down != 0) {
        download = wispr_kbit(v.max_down);
        upload = wispr_kbit(v.max_up);
    } else {
        const VendorPair pair = vendor_pair(v.rate_limit);
        download = rate_kbit(pair.download);
        upload = rate_kbit(pair.upload);
        if (!download) download = wispr_kbit(v.max_down);
        if (!upload) upload = wispr_kbit(v.max_up);
    }
    LoginRates rates;
    rates.fell_back = !download || !upload;
    rates.download = kbit_text(download.value_or(fallback_kbit(speed_limit)));
    rates.upload = kbit_text(upload.value_or(fallback_kbit(speed_limit)));
    return rates;
}
