#include "sessions/session_slots.h"

#include "core/runners.h"
#include "sessions/session_table.h"

namespace {

struct Marks {
    int download = FIRST_DOWNLOAD_MARK;
    int upload = FIRST_UPLOAD_MARK;
};

void add_slot(const std::string& address, Marks& marks) {
    std::string download = format_alloc("%#x", marks.download++);
    std::string upload = format_alloc("%#x", marks.upload++);
    session_slot_new(address, download, upload, download, upload);
}

// Offsets from 10.200.0.0, so offset 256 is 10.200.1.0.
void add_lan_range(int first_offset, int last_offset, Marks& marks) {
    for (int offset = first_offset; offset <= last_offset; ++offset) {
        add_slot(format_alloc("10.200.%d.%d", offset / 256, offset % 256), marks);
    }
}

}  // namespace

size_t session_table_preallocate(LanSize size) {
    size_t before = session_table_size();
    Marks marks;
    switch (size) {
        case LanSize::small:
            add_lan_range(2, 255, marks);
            break;
        case LanSize::medium:
            add_lan_range(1, 1022, marks);
            break;
        case LanSize::large:
            add_lan_range(1, 16382, marks);
            break;
    }
    for (int network = 5; network <= 7; ++network) {
        for (int host = 2; host <= 255; ++host) {
            add_slot(format_alloc("%s%d.%d", "192.168.5", network, host), marks);
        }
    }
    return session_table_size() - before;
}
