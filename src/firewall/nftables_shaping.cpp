/*
 * Converts between a download mark, an HTB class text and the connection mark that carries the
 * class. It also derives an upload police from a rate and writes tc batch lines for the HTB roots
 * and classes on each shaping device.
 */
#include "firewall/nftables_shaping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/rate_text.h"
#include "firewall/client_shaping.h"
#include "firewall/tool_batches.h"

// strtoll with base 0 reads "0xd" as hex and "13" as decimal; the whole text must be consumed and
// the value must lie in 1..0xffff. "0xd" gives "1:d".
std::optional<std::string> nft_download_class(const std::string& download_mark) {
    if (download_mark.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = strtoll(download_mark.c_str(), &end, 0);
    if (*end != '\0' || value <= 0 || value > 0xffff) return std::nullopt;
    char text[16];
    snprintf(text, sizeof text, "1:%llx", value);
    return text;
}

std::optional<uint32_t> nft_class_mark(const std::string& klass) {
    // The minor must be one to four lower-case hex digits with no leading zero, which is exactly
    // the form nft_download_class writes, so "1:0d" gives none.
    const std::string minor = klass.compare(0, 2, "1:") == 0 ? klass.substr(2) : "";
    if (minor.empty() || minor.size() > 4 || minor[0] == '0' ||
        minor.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return 0x10000 | static_cast<uint32_t>(strtoul(minor.c_str(), nullptr, 16));
}

std::optional<std::string> nft_mark_class(uint64_t mark) {
    // The upper bits must be exactly 1 and the minor nonzero. The minor then goes through as
    // decimal text: 0x1000d becomes "13", which becomes "1:d".
    if ((mark >> 16) != 1 || (mark & 0xffff) == 0) return std::nullopt;
    return nft_download_class(std::to_string(mark & 0xffff));
}

std::optional<NftUploadLimit> nft_upload_limit(const std::string& upload_rate) {
    const std::optional<uint64_t> kbit = rate_kbit(upload_rate);
    if (!kbit) return std::nullopt;
    // tc's kbit is 1000 bits; nft takes no empty burst.
    const uint64_t burst = static_cast<uint64_t>(client_police_burst(upload_rate)) * 125;
    return NftUploadLimit{*kbit * 125, std::max<uint64_t>(burst, 1)};
}

std::string htb_roots(const std::vector<std::string>& devices) {
    std::string lines;
    for (const std::string& device : devices) {
        if (batch_value(device))
            lines += "qdisc add dev " + device + " root handle 1: htb default 30\n";
    }
    return lines;
}

std::string htb_roots_deletion(const std::vector<std::string>& devices) {
    std::string lines;
    for (const std::string& device : devices) {
        if (batch_value(device)) lines += "qdisc del dev " + device + " root\n";
    }
    return lines;
}

// A text that is no rate gives no lines on any device. rate and ceil are equal, so the class never
// borrows above its rate.
std::string htb_class(const std::vector<std::string>& devices, const std::string& klass,
                      const std::string& rate) {
    const std::optional<uint64_t> kbit = rate_kbit(rate);
    if (!kbit) return "";
    const std::string tc_rate = kbit_text(*kbit);
    std::string lines;
    for (const std::string& device : devices) {
        if (!batch_value(device)) continue;
        lines += "class replace dev " + device + " parent 1: classid " + klass + " htb rate " +
                 tc_rate + " ceil " + tc_rate + "\n";
    }
    return lines;
}

std::string htb_class_deletion(const std::vector<std::string>& devices, const std::string& klass) {
    std::string lines;
    for (const std::string& device : devices) {
        if (batch_value(device))
            lines += "class del dev " + device + " parent 1: classid " + klass + "\n";
    }
    return lines;
}
