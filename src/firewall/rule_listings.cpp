#include "firewall/rule_listings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> all;
    std::string word;
    while (in >> word) all.push_back(word);
    return all;
}

// The word after the given one, or "" when it is absent.
std::string after(const std::vector<std::string>& w, const std::string& key) {
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == key) return w[i + 1];
    }
    return "";
}

// A filter entry has a node handle "HT:BUCKET:NODE" ("800::800"); the hash
// table's own line shows "800:".
bool node_handle(const std::string& handle) {
    return std::count(handle.begin(), handle.end(), ':') == 2 && handle.back() != ':';
}

}  // namespace

std::vector<SavedRule> saved_rules(const std::string& listing) {
    std::vector<SavedRule> rules;
    std::istringstream in(listing);
    std::string line, table;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line[0] == '*') {
            table = line.substr(1);
            continue;
        }
        if (line.rfind("-A ", 0) != 0) continue;
        const size_t chain_end = line.find(' ', 3);
        if (chain_end == std::string::npos) continue;
        rules.push_back(SavedRule{table, line.substr(3, chain_end - 3), line.substr(chain_end + 1)});
    }
    return rules;
}

std::vector<TcFilter> tc_filters(const std::string& listing) {
    std::vector<TcFilter> filters;
    std::istringstream in(listing);
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "filter") {
            const std::string handle = after(w, "fh");
            in_entry = node_handle(handle);
            if (!in_entry) continue;
            std::string flowid = after(w, "flowid");
            if (flowid.empty()) flowid = after(w, "*flowid");
            filters.push_back(TcFilter{after(w, "pref"), handle, flowid, {}});
        } else if (in_entry && w[0] == "match" && w.size() >= 4 && w[2] == "at") {
            filters.back().matches.emplace_back(w[1], std::atoi(w[3].c_str()));
        }
    }
    return filters;
}

std::string tc_address_match(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return "";
    char text[20];
    snprintf(text, sizeof text, "%08x/ffffffff", ntohl(parsed.s_addr));
    return text;
}
