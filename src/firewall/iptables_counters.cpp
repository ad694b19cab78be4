#include "firewall/iptables_counters.h"

#include <cstdint>
#include <string_view>

#include "core/env.h"
#include "firewall/iptables_backend.h"

namespace {

// Columns: pkts bytes target prot opt in out source destination.
constexpr size_t BYTES_COLUMN = 1;
constexpr size_t SOURCE_COLUMN = 7;
constexpr size_t DESTINATION_COLUMN = 8;

// The word at the index (counted from 0) of a line; empty when it has fewer.
std::string_view word_at(std::string_view line, size_t index) {
    size_t at = 0;
    for (size_t i = 0;; i++) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) return {};
        const size_t end = line.find_first_of(" \t\r", at);
        if (i == index) return line.substr(at, end - at);
        if (end == std::string_view::npos) return {};
        at = end;
    }
}

// Exactly four decimal numbers up to 255 joined by dots.
bool dotted_quad(std::string_view text) {
    int pieces = 0, digits = 0, value = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++pieces > 3) return false;
            digits = value = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            value = value * 10 + (c - '0');
            if (++digits > 1 && value < 10) return false;  // no leading zero
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return pieces == 3 && digits > 0;
}

bool counter_value(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t read = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (read > (UINT64_MAX - digit) / 10) return false;
        read = read * 10 + digit;
    }
    value = read;
    return true;
}

// Where the address column is: from the column header when it names it
// (some iptables versions print no "opt" column), else the usual place.
size_t address_column(std::string_view header, CountedBy column) {
    const char* name = column == CountedBy::destination ? "destination" : "source";
    for (size_t i = 0;; i++) {
        std::string_view word = word_at(header, i);
        if (word.empty()) break;
        if (word == name) return i;
    }
    return column == CountedBy::destination ? DESTINATION_COLUMN : SOURCE_COLUMN;
}

// Whether iptables printed the chain (it prints nothing when it cannot take
// its lock).
bool whole_listing(const std::string& listing, const char* chain) {
    return listing.rfind(std::string("Chain ") + chain + " ", 0) == 0;
}

}  // namespace

std::vector<ClientCounter> mangle_counter_rows(const std::string& listing, CountedBy column) {
    std::vector<ClientCounter> rows;
    std::string_view rest(listing);
    auto next_line = [&rest](std::string_view& line) {
        if (rest.empty()) return false;
        const size_t end = rest.find('\n');
        line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return true;
    };
    std::string_view line;
    if (!next_line(line) || !next_line(line)) return rows;
    const size_t at = address_column(line, column);
    while (next_line(line)) {
        ClientCounter row;
        const std::string_view address = word_at(line, at);
        if (!dotted_quad(address) || !counter_value(word_at(line, BYTES_COLUMN), row.bytes))
            continue;
        row.address = std::string(address);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<ClientCounters> IptablesBackend::client_counters() {
    const std::optional<std::string> download =
        env().read_output("iptables -v -n -x -t mangle -L POSTROUTING");
    if (!download) return std::nullopt;
    const std::optional<std::string> upload =
        env().read_output("iptables -v -n -x -t mangle -L PREROUTING");
    if (!upload) return std::nullopt;
    ClientCounters counters;
    counters.download = mangle_counter_rows(*download, CountedBy::destination);
    counters.upload = mangle_counter_rows(*upload, CountedBy::source);
    counters.whole =
        whole_listing(*download, "POSTROUTING") && whole_listing(*upload, "PREROUTING");
    return counters;
}
