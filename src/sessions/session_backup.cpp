#include "sessions/session_backup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/file_closer.h"
#include "core/runners.h"
#include "sessions/session_login.h"

namespace {

inline constexpr size_t LINE_SIZE = 256;  // lines of at most 255 characters

}  // namespace

std::string session_backup_line(const Session& session) {
    uint64_t remaining_quota = session.data_quota - session.download_total - session.upload_total;
    return format_alloc(
        "%s|%s|%s|%s|%s|%d|%llu|%s\n", session.user_name.value_or("").c_str(),
        session.address.c_str(), session.mac.c_str(), session.download_rate.value_or("").c_str(),
        session.upload_rate.value_or("").c_str(), session.remaining_time,
        static_cast<unsigned long long>(remaining_quota), session.device_type.value_or("").c_str());
}

int backup_restore(const std::string& path) {
    UniqueFile file(fopen(path.c_str(), "r"));
    if (!file) return -1;
    int restored = 0;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, file.get()) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        // Every field fits: none can be longer than the line.
        char user[LINE_SIZE], address[LINE_SIZE], mac[LINE_SIZE], download[LINE_SIZE],
            upload[LINE_SIZE], device[LINE_SIZE];
        int remaining_time = 0;
        unsigned long long quota = 0;
        int fields = sscanf(line, "%255[^|]|%255[^|]|%255[^|]|%255[^|]|%255[^|]|%d|%llu|%255s",
                            user, address, mac, download, upload, &remaining_time, &quota, device);
        if (fields != 8) continue;
        if (session_login(user, address, address, mac, download, upload, 0, 0, remaining_time,
                          quota, device) != nullptr) {
            ++restored;
        }
    }
    return restored;
}
