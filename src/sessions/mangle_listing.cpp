/*
 * Turns the text of an iptables mangle chain listing into byte counts by IPv4 address. The first
 * line is skipped, and the second is the column header that locates the address column. Each later
 * row gives its bytes column and that address. Rows that are too short, have a non-numeric count
 * or an invalid address are skipped.
 */
#include "sessions/mangle_listing.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "core/str_utils.h"

namespace {

// Columns: pkts bytes target prot opt in out source destination.
constexpr size_t BYTES_COLUMN = 1;
constexpr size_t SOURCE_COLUMN = 7;
constexpr size_t DESTINATION_COLUMN = 8;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

bool counter_value(const std::string& text, uint64_t& value) {
    // Only digits are accepted, so a sign or a suffix such as K is refused; errno catches a count
    // above the range of unsigned long long.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long read = strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return false;
    value = read;
    return true;
}

// Where the address column is: from the column header when it names it
// (some iptables versions print no "opt" column), else the usual place.
size_t address_column(const std::string& header, CountedBy column) {
    const char* name = column == CountedBy::destination ? "destination" : "source";
    std::vector<std::string> names = words(header);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    // A header without "opt" puts source at index 6; when no header word matches, the fixed 7 or 8
    // is used.
    return column == CountedBy::destination ? DESTINATION_COLUMN : SOURCE_COLUMN;
}

}  // namespace

std::vector<CounterRow> mangle_counter_rows(const std::string& listing, CountedBy column) {
    std::vector<CounterRow> rows;
    std::istringstream in(listing);
    std::string line;
    // A listing of fewer than two lines yields no rows.
    if (!std::getline(in, line) || !std::getline(in, line)) return rows;
    const size_t at = address_column(line, column);
    while (std::getline(in, line)) {
        std::vector<std::string> fields = words(line);
        if (fields.size() <= at) continue;
        CounterRow row;
        if (!counter_value(fields[BYTES_COLUMN], row.bytes) || !ipv4_valid(fields[at])) continue;
        row.address = fields[at];
        rows.push_back(row);
    }
    return rows;
}
