// Cookie lookup on a fuzzed Cookie header and cookie name.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "web/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t dst_size = data[0] % 48;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t nul = rest.find('\0');
    std::string name = nul == std::string::npos ? "auth" : rest.substr(0, nul);
    std::string value = nul == std::string::npos ? rest : rest.substr(nul + 1);
    value = value.c_str();  // a header value ends at its NUL
    std::string header_name = "Cookie";
    web_connection conn;
    conn.request_info.num_headers = 1;
    conn.request_info.http_headers[0] = {header_name.data(), value.data()};
    std::vector<char> dst(dst_size);
    web_get_cookie(&conn, name.c_str(), dst.data(), dst_size);
    return 0;
}
