// The framing and field coding of the records the access points of a group
// exchange over their links. A record is text framed as
//   SOH kind ENQ type(3 digits) STX fields ETX EOT
// and travels with one zero byte after it. A field is
//   TAB id(3 digits) length(3 digits) value
// Plain data and pure functions: no locks, no network; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/sctrl_field_ids.h"

// Record types.
inline constexpr int SCTRL_TYPE_WIFI_SETTINGS = 2;
inline constexpr int SCTRL_TYPE_INFO = 4;  // request, answer, AP and walled-garden records
inline constexpr int SCTRL_TYPE_CONTROL = 5;
inline constexpr int SCTRL_TYPE_LOGIN = 50;
inline constexpr int SCTRL_TYPE_ACTIVE = 51;
inline constexpr int SCTRL_TYPE_LOGOUT = 52;
inline constexpr int SCTRL_TYPE_APPEARED = 70;
inline constexpr int SCTRL_TYPE_STATUS = 71;
inline constexpr int SCTRL_TYPE_REMOTE_LOGOUT = 84;

// Record kinds.
inline constexpr char SCTRL_KIND_REQUEST = '1';
inline constexpr char SCTRL_KIND_EVENT = '2';
inline constexpr char SCTRL_KIND_DATA = '3';

// Upper bounds of a whole payload, zero byte included.
inline constexpr size_t SCTRL_RECORD_BYTES = 1200;  // the largest link payload
inline constexpr size_t SCTRL_CONTROL_BYTES = 128;
// A master keeps a slave's status report in 254 bytes and a zero byte and
// forwards it whole, so a longer report could never arrive intact.
inline constexpr size_t SCTRL_STATUS_BYTES = 255;

// A field value holds at most 999 bytes (three length digits); receivers
// keep at most this much of one.
inline constexpr size_t SCTRL_FIELD_MAX = 999;
inline constexpr size_t SCTRL_VALUE_KEPT = 127;
inline constexpr size_t SCTRL_LIST_KEPT = 1023;  // the walled-garden list

// The value of SCTRL_ID_UNKNOWN.
inline constexpr const char* SCTRL_UNKNOWN_VALUE = "Unknow";

// Three zero-padded decimal digits: 7 -> "007". n must lie in 0..999.
std::string sctrl_field_text(int n);

// Builds one record. finish() gives the record text (without its zero byte)
// or nothing when a value is longer than a field carries, the payload would
// not fit `payload_bytes`, or its receivers would drop the record.
class SctrlRecordWriter {
  public:
    SctrlRecordWriter(char kind, int type, size_t payload_bytes);

    void text(int id, std::string_view value);
    void number(int id, int value);
    void number(int id, uint64_t value);
    void number(int id, double value, int decimals);
    // A bare item: TAB and three digits, as in the info request and the
    // reporting control.
    void item(int id);
    void end_with_tab();
    std::optional<std::string> finish();

  private:
    std::string text_;
    size_t payload_bytes_;
    bool failed_ = false;
};

// A received record, checked against the layout of its type. Only the ids
// that a receiver of that type reads are kept; a later field with the same
// id replaces an earlier one.
struct SctrlRecord {
    char kind = 0;
    int type = 0;
    std::map<int, std::string> values;
    // Bare items: an info request's ids in their order, or the reporting
    // control's switch (SCTRL_ID_REPORTING_ON or _OFF), status period and
    // record period.
    std::vector<int> items;
};

// Parses one payload as it came off a link: the record text and exactly one
// zero byte at its end. Refuses (nothing) a payload that is too large,
// truncated or badly framed, of an unknown type, with a field running past
// the record's end, a kept value longer than its receiver keeps, a number
// that is not one, or a line break in a value that becomes router settings.
std::optional<SctrlRecord> sctrl_parse_record(const uint8_t* payload, size_t bytes);
std::optional<SctrlRecord> sctrl_parse_record(std::string_view payload);

// Values of a parsed record; nothing when the id is absent. The numbers were
// checked by the parse.
const std::string* sctrl_value(const SctrlRecord& record, int id);
int sctrl_int_value(const SctrlRecord& record, int id);
uint64_t sctrl_u64_value(const SctrlRecord& record, int id);
double sctrl_double_value(const SctrlRecord& record, int id);
