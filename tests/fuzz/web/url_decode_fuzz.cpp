// %-decoding into destinations of every small size, in both modes.
#include <cstdint>
#include <vector>

#include "web/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int dst_size = data[0] % 64;
    const char *src = reinterpret_cast<const char *>(data + 1);
    int src_len = static_cast<int>(size - 1);
    std::vector<char> dst(static_cast<size_t>(dst_size));
    url_decode(src, src_len, dst.data(), dst_size, 0);
    url_decode(src, src_len, dst.data(), dst_size, 1);
    return 0;
}
