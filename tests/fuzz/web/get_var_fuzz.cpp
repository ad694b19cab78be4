// Form variable lookup: first byte picks the destination size, the text up to
// the first NUL is the name, the rest the form data (not terminated).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "web/webserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t dst_size = data[0] % 48;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t rest_len = size - 1;
    const char *nul = static_cast<const char *>(memchr(rest, '\0', rest_len));
    size_t name_len = nul == nullptr ? 0 : static_cast<size_t>(nul - rest);
    std::string name(rest, name_len);
    std::vector<char> form(rest + (nul == nullptr ? 0 : name_len + 1), rest + rest_len);
    std::vector<char> dst(dst_size);
    web_get_var(form.data(), form.size(), name.c_str(), dst.data(), dst_size);
    return 0;
}
