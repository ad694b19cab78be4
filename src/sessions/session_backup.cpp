#include "sessions/session_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "core/runners.h"
#include "sessions/session_login.h"
#include "sessions/session_table.h"

namespace {

constexpr size_t MAX_LINE = 255;
constexpr char ENCODED_MARK = '%';

// Characters a field cannot carry as they are: the separator and control
// characters such as line breaks.
bool uncarried(unsigned char c) { return c == '|' || c < 0x20 || c == 0x7f; }

std::string field_text(const std::string& value) {
    bool plain =
        (value.empty() || value.front() != ENCODED_MARK) &&
        std::none_of(value.begin(), value.end(), [](unsigned char c) { return uncarried(c); });
    if (plain) return value;
    std::string text(1, ENCODED_MARK);
    for (unsigned char c : value) {
        if (uncarried(c) || c == ENCODED_MARK) {
            text += format_alloc("%%%02X", c);
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> field_value(const std::string& text) {
    if (text.empty() || text.front() != ENCODED_MARK) return text;
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != ENCODED_MARK) {
            value += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = high < 0 ? -1 : hex_digit(text[i + 2]);
        if (low < 0) return std::nullopt;
        value += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return value;
}

bool decimal(const std::string& text, bool may_be_negative) {
    size_t start = may_be_negative && !text.empty() && text.front() == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

struct BackupEntry {
    std::string user_name, address, mac, download_rate, upload_rate, device_type;
    int32_t remaining_time = 0;
    uint64_t remaining_quota = 0;
};

std::optional<BackupEntry> parse_line(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t bar = line.find('|', start);
        std::optional<std::string> value = field_value(line.substr(start, bar - start));
        if (!value) return std::nullopt;
        fields.push_back(*value);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (fields.size() != 8 || !decimal(fields[5], true) || !decimal(fields[6], false))
        return std::nullopt;
    errno = 0;
    long long time = strtoll(fields[5].c_str(), nullptr, 10);
    unsigned long long quota = strtoull(fields[6].c_str(), nullptr, 10);
    if (errno != 0 || time < INT32_MIN || time > INT32_MAX) return std::nullopt;
    return BackupEntry{fields[0],
                       fields[1],
                       fields[2],
                       fields[3],
                       fields[4],
                       fields[7],
                       static_cast<int32_t>(time),
                       quota};
}

}  // namespace

std::string session_backup_line(const Session& session) {
    uint64_t remaining_quota = session.data_quota - session.download_total - session.upload_total;
    return format_alloc("%s|%s|%s|%s|%s|%d|%llu|%s\n",
                        field_text(session.user_name.value_or("")).c_str(),
                        field_text(session.address).c_str(), field_text(session.mac).c_str(),
                        field_text(session.download_rate.value_or("")).c_str(),
                        field_text(session.upload_rate.value_or("")).c_str(),
                        session.remaining_time, static_cast<unsigned long long>(remaining_quota),
                        field_text(session.device_type.value_or("")).c_str());
}

int backup_restore(const std::string& path) {
    std::ifstream file(path);
    if (!file) return -1;
    int restored = 0;
    std::string line;
    while (std::getline(file, line)) {
        // A longer line is no line this daemon wrote whole; a piece of it
        // could restore a session other than the one it was written from.
        if (line.size() > MAX_LINE) continue;
        std::optional<BackupEntry> e = parse_line(line);
        if (!e) continue;
        SessionTableLock lock(session_table_mutex());
        Session* slot = session_login(e->user_name, e->address, e->address, e->mac,
                                      e->download_rate, e->upload_rate, 0, 0, e->remaining_time,
                                      e->remaining_quota, e->device_type);
        if (slot == nullptr) continue;
        // The remaining quota already excludes what the kept rules counted.
        slot->download_counter_unread = true;
        slot->upload_counter_unread = true;
        ++restored;
    }
    return restored;
}
