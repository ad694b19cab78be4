// The request head: end detection, then parsing of a complete head, as a
// worker does it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "web/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    int len = get_request_len(buf.data(), static_cast<int>(buf.size()));
    if (len <= 0) return 0;
    buf[static_cast<size_t>(len) - 1] = '\0';
    web_request_info ri{};
    if (parse_http_request(buf.data(), &ri)) {
        for (int i = 0; i < ri.num_headers; i++) {
            (void)strlen(ri.http_headers[i].name);
            (void)strlen(ri.http_headers[i].value);
        }
        if (ri.uri[0] == '/') remove_double_dots_and_double_slashes(ri.uri);
    }
    return 0;
}
