// The multipart reader on a fuzzed body held in the request buffer. The
// first line of the input is the Content-Type header; files go to a private
// temporary directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/internal.h"

namespace {

const std::string &upload_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_web_upload_XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t eol = input.find('\n');
    if (eol == std::string::npos) return 0;
    std::string content_type = input.substr(0, eol);
    content_type = content_type.c_str();
    std::string body = input.substr(eol + 1);

    web_connection conn;
    conn.storage.assign(body.begin(), body.end());
    conn.buf = conn.storage.data();
    conn.buf_size = static_cast<int>(body.size());
    conn.data_len = conn.buf_size;
    conn.request_len = 0;
    conn.content_len = static_cast<int64_t>(body.size());
    conn.client.sock = -1;  // nothing beyond the buffer
    std::string name = "Content-Type";
    conn.request_info.num_headers = 1;
    conn.request_info.http_headers[0] = {name.data(), content_type.data()};
    web_upload(&conn, upload_dir().c_str(), (size & 1) ? "fixed.bin" : nullptr);
    return 0;
}
