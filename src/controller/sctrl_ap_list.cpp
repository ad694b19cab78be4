/*
 * Implements the process-wide AP list. The scanner appends addresses and marks link changes by
 * position. apply folds received info, AP and walled-garden records into the record with the same
 * address. store_status parks status reports by MAC until take_pending_statuses hands them on.
 * elect runs the election over the records while holding the lock. Readers get copies, never
 * references, so no caller can touch a record outside the mutex.
 */
#include "controller/sctrl_ap_list.h"

#include <algorithm>

namespace {

// Status texts longer than this are cut to their first 254 characters.
constexpr size_t PENDING_STATUS_KEPT = 254;
// The reporting field's id and length, its one-byte value still to come.
const std::string REPORTING_FIELD_START = sctrl_field_text(SCTRL_ID_REPORTING) + "001";

// The MAC now belongs to another address: what came with it goes.
void forget_moved_mac(SctrlApData& data) {
    // Fields not cleared here keep their values, among them the WAN IP, the election flags and the
    // walled-garden list.
    data.points = 0.0;
    data.mac.clear();
    data.https_redirect = 0;
    data.auto_update = 0;
    data.dns_web_filtering = 0;
    data.public_ip.clear();
    data.uptime = 0;
    data.active_sessions = 0;
    data.autostart = 0;
    data.hotspot_enabled = 0;
    data.max_inactive_time = 0;
    data.dhcp_option.clear();
    std::fill(std::begin(data.groups), std::end(data.groups), 0);
    data.version.clear();
    data.update_available = 0;
}

// The reported values; the address, election flags and walled-garden list
// stay as they are.
void store_reported(SctrlApData& data, const SctrlApData& reported) {
    // A full copy is taken first because the assignment overwrites every field, including the four
    // restored below.
    SctrlApData kept = data;
    data = reported;
    data.wan_ip = kept.wan_ip;
    data.answered = kept.answered;
    data.master = kept.master;
    data.walled_garden = kept.walled_garden;
}

}  // namespace

void SctrlApList::add_missing(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& address : addresses) {
        // A duplicate in the input is added only once: its first copy appends a record and the
        // second then finds it.
        auto same = [&](const ApRecord& r) { return r.address == address; };
        if (std::none_of(records_.begin(), records_.end(), same)) {
            records_.push_back(ApRecord{});
            records_.back().address = address;
        }
    }
}

// Appends without looking for an existing record with the same address.
void SctrlApList::add_self_master(const std::string& own_wan_ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    ApRecord self;
    self.address = own_wan_ip;
    self.is_self = 1;
    self.master = 1;
    records_.push_back(self);
}

size_t SctrlApList::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

std::optional<std::string> SctrlApList::address_at(size_t position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position >= records_.size()) return std::nullopt;
    return records_[position].address;
}

void SctrlApList::mark_contacted(size_t position, const std::string& own_wan_ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position >= records_.size()) return;
    records_[position].contacted = 1;
    // is_self is only ever set here, never cleared.
    if (records_[position].address == own_wan_ip) records_[position].is_self = 1;
}

void SctrlApList::mark_answered(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < records_.size()) records_[position].answered = 1;
}

void SctrlApList::clear_election_data(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < records_.size()) sctrl_clear_election_data(records_[position]);
}

// Stops at the first remote master, so each call demotes at most one record.
bool SctrlApList::demote_remote_master(const std::string& own_wan_ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ApRecord& record : records_) {
        if (record.master && record.address != own_wan_ip) {
            sctrl_clear_election_data(record);
            return true;
        }
    }
    return false;
}

void SctrlApList::apply(const SctrlRecord& record, std::time_t now) {
    // Only info records that are not requests carry data to store.
    if (record.type != SCTRL_TYPE_INFO || record.kind == SCTRL_KIND_REQUEST) return;
    // Parsing happens before the lock is taken, keeping the locked section short.
    const SctrlApData reported = sctrl_read_ap_data(record);
    const bool has_points = sctrl_value(record, SCTRL_ID_POINTS) != nullptr;
    const std::string* mac = sctrl_value(record, SCTRL_ID_AP_MAC);
    const std::string* address = sctrl_value(record, SCTRL_ID_WAN_IP);
    const std::string* list = sctrl_value(record, SCTRL_ID_WALLED_GARDEN);

    std::lock_guard<std::mutex> lock(mutex_);
    // A MAC reported with points moves to the sender: every other record holding that MAC loses
    // its reported data. With no WAN IP in the record, all holders do. An empty MAC is ignored
    // because empty MACs are common.
    if (has_points && mac && !mac->empty()) {
        for (ApRecord& other : records_) {
            if (other.data.mac == *mac && (!address || other.address != *address)) {
                forget_moved_mac(other.data);
            }
        }
    }
    // Without a WAN IP no record can be chosen, so after the MAC check nothing more is stored.
    if (!address) return;
    auto found = std::find_if(records_.begin(), records_.end(),
                              [&](const ApRecord& r) { return r.address == *address; });
    // Unknown addresses are ignored; only add_missing and add_self_master create records.
    if (found == records_.end()) return;
    // A record without points, such as a bare walled-garden record, leaves the data and last_seen
    // alone.
    if (has_points) {
        store_reported(found->data, reported);
        found->last_seen = now;
    }
    // store_reported kept the old list, so it is replaced only when this record carries one.
    if (list) found->data.walled_garden = *list;
}

bool SctrlApList::store_status(const std::string& text, std::time_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ApRecord& record : records_) {
        // The MAC may occur anywhere in the text, and the first record in discovery order wins.
        // Empty MACs are skipped because an empty string is found in every text.
        if (record.data.mac.empty() || text.find(record.data.mac) == std::string::npos) continue;
        // Overwrites a report that was not yet forwarded.
        record.pending_status = text.substr(0, PENDING_STATUS_KEPT);
        record.last_seen = now;
        return true;
    }
    return false;
}

SctrlElection SctrlApList::elect() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sctrl_elect_master(records_);
}

bool SctrlApList::is_master() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [](const ApRecord& r) { return r.master && r.is_self; });
}

std::vector<ApRecord> SctrlApList::masters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ApRecord> found;
    for (const ApRecord& record : records_) {
        if (record.master) found.push_back(record);
    }
    return found;
}

std::optional<ApRecord> SctrlApList::find_by_mac(const std::string& mac) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ApRecord& record : records_) {
        // An empty MAC never matches, even against records that have no MAC yet.
        if (!mac.empty() && record.data.mac == mac) return record;
    }
    return std::nullopt;
}

std::optional<ApRecord> SctrlApList::find_by_address(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ApRecord& record : records_) {
        if (record.address == address) return record;
    }
    return std::nullopt;
}

std::vector<ApRecord> SctrlApList::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// Reports come in list order, one per record at most.
std::vector<std::string> SctrlApList::take_pending_statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> pending;
    for (ApRecord& record : records_) {
        if (record.pending_status.empty()) continue;
        pending.push_back(record.pending_status);
        record.pending_status.clear();
    }
    return pending;
}

std::vector<std::string> SctrlApList::mark_reporting_off_in_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> changed;
    for (ApRecord& record : records_) {
        // Only the first occurrence of the field in each report is changed.
        size_t at = record.pending_status.find(REPORTING_FIELD_START);
        if (at == std::string::npos) continue;
        size_t value_at = at + REPORTING_FIELD_START.size();
        // If the report ends right after the field's length, nothing is written, yet the report is
        // still handed back. Reports stay pending either way.
        if (value_at < record.pending_status.size()) record.pending_status[value_at] = '0';
        changed.push_back(record.pending_status);
    }
    return changed;
}

void SctrlApList::set_all_seen(std::time_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ApRecord& record : records_) record.last_seen = now;
}

void SctrlApList::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

SctrlApList& sctrl_ap_list() {
    // A function-local static, built on the first call; C++ makes that first construction
    // thread-safe.
    static SctrlApList list;
    return list;
}
