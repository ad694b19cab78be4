#include "sessions/session_slots.h"

#include "core/runners.h"
#include "sessions/session_table.h"

size_t session_table_preallocate(LanClass lan_class) {
    size_t before = session_table_size();
    int download = FIRST_DOWNLOAD_MARK;
    int upload = FIRST_UPLOAD_MARK;
    for_each_client_address(lan_class, [&](const std::string& address) {
        std::string download_mark = format_alloc("%#x", download++);
        std::string upload_mark = format_alloc("%#x", upload++);
        session_slot_new(address, download_mark, upload_mark, download_mark, upload_mark);
    });
    return session_table_size() - before;
}
