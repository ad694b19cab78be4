// The table of digest nonces the server issued.
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "web/internal.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool parse_nonce_count(const char *nc, uint32_t *out) {
    // Exactly eight hex digits are required, so the value always fits in 32 bits; an empty, longer
    // or signed count is refused.
    if (nc == nullptr || strlen(nc) != 8 || strspn(nc, "0123456789abcdefABCDEF") != 8) return false;
    *out = static_cast<uint32_t>(strtoul(nc, nullptr, 16));
    return true;
}

}  // namespace

std::string issue_nonce(web_nonce_table *table) {
    unsigned char random[16];
    // An empty string means no random bytes were available and no nonce was issued.
    if (RAND_bytes(random, sizeof(random)) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    char text[33];
    for (size_t i = 0; i < sizeof(random); i++) {
        text[2 * i] = kHex[random[i] >> 4];
        text[2 * i + 1] = kHex[random[i] & 0xf];
    }
    text[32] = '\0';
    std::lock_guard<std::mutex> lock(table->mutex);
    // Serials rise with each issue, so the smallest serial marks the slot issued longest ago,
    // which the new nonce overwrites.
    web_nonce *oldest = &table->slots[0];
    for (web_nonce &slot : table->slots) {
        if (slot.serial < oldest->serial) oldest = &slot;
    }
    memcpy(oldest->text, text, sizeof(text));
    oldest->serial = ++table->issued;
    oldest->issued_ms = now_ms();
    // With last_nc at 0 the first accepted count must be 1 or more.
    oldest->last_nc = 0;
    return text;
}

bool accept_nonce(web_nonce_table *table, const char *nonce, const char *nc) {
    uint32_t count;
    if (nonce == nullptr || strlen(nonce) != 32 || !parse_nonce_count(nc, &count)) return false;
    // The lifetime is widened to 64 bits before multiplying so large lifetimes cannot overflow.
    int64_t oldest_accepted = now_ms() - int64_t{table->lifetime_s} * 1000;
    std::lock_guard<std::mutex> lock(table->mutex);
    for (web_nonce &slot : table->slots) {
        if (strcmp(slot.text, nonce) != 0) continue;
        // Counts must rise strictly, so a repeated or older nc is refused as a replay; an expired
        // nonce is refused but keeps its slot.
        if (slot.issued_ms < oldest_accepted || count <= slot.last_nc) return false;
        slot.last_nc = count;
        return true;
    }
    // A nonce that was never issued or has since been overwritten is refused.
    return false;
}
