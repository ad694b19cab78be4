// A stack copy of key material that is wiped when it goes out of scope,
// whichever way the function leaves.
#pragma once

#include <sodium.h>

#include <cstring>

template <typename T>
struct udplink_secret {
    T value;
    udplink_secret() { std::memset(&value, 0, sizeof(value)); }
    ~udplink_secret() { sodium_memzero(&value, sizeof(value)); }
    udplink_secret(const udplink_secret&) = delete;
    udplink_secret& operator=(const udplink_secret&) = delete;
};
