// The AP list: every address found on the WAN subnet, in order of
// discovery, with what each access point reported. Records are appended and
// never removed, so a position names the same record for the list's life.
// One mutex guards the list and its records; every call takes it, and no
// call sends, sleeps or runs a command while holding it.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/sctrl_ap_record.h"
#include "controller/sctrl_election.h"

class SctrlApList {
  public:
    // Appends a record for each address that has none yet.
    void add_missing(const std::vector<std::string>& addresses);
    // The own record of an access point that takes no part in a group:
    // master of itself.
    void add_self_master(const std::string& own_wan_ip);
    size_t size() const;
    std::optional<std::string> address_at(size_t position) const;

    // The scanner saw the link to the record change state.
    void mark_contacted(size_t position, const std::string& own_wan_ip);
    void mark_answered(size_t position);
    void clear_election_data(size_t position);
    // The first master that is not this access point loses its election
    // data (its link failed); false when there is none.
    bool demote_remote_master(const std::string& own_wan_ip);

    // An info answer, AP record or walled-garden record (type 004) as data.
    void apply(const SctrlRecord& record, std::time_t now);
    // Stores a status report in the first record whose MAC occurs in it;
    // false when no record matched.
    bool store_status(const std::string& text, std::time_t now);

    // Runs the election over the list.
    SctrlElection elect();
    bool is_master() const;
    // Copies of the records with the master flag.
    std::vector<ApRecord> masters() const;
    std::optional<ApRecord> find_by_mac(const std::string& mac) const;
    std::optional<ApRecord> find_by_address(const std::string& address) const;
    std::vector<ApRecord> records() const;

    // Every pending status report, emptied in the list.
    std::vector<std::string> take_pending_statuses();
    // Pending reports that still say reporting is on get "0" there instead,
    // and are handed back for sending.
    std::vector<std::string> mark_reporting_off_in_pending();
    void set_all_seen(std::time_t now);

    void clear();  // tests

  private:
    mutable std::mutex mutex_;
    std::vector<ApRecord> records_;
};

SctrlApList& sctrl_ap_list();
