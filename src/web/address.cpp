// Socket addresses of either family, as the server reports and counts them.
#include <arpa/inet.h>

#include "web/internal.h"

// Returns the port in host byte order. Every family other than AF_INET6 is read as IPv4.
int address_port(const web_address &address) {
    return ntohs(address.sa.sa_family == AF_INET6 ? address.sin6.sin6_port : address.sin.sin_port);
}

std::string address_text(const web_address &address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.sa.sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &address.sin6.sin6_addr, text, sizeof(text));
    } else {
        inet_ntop(AF_INET, &address.sin.sin_addr, text, sizeof(text));
    }
    return text;
}

// Raw address bytes without the port, 16 for IPv6 and 4 otherwise, so every connection from one
// host shares a key.
std::string address_key(const web_address &address) {
    if (address.sa.sa_family == AF_INET6) {
        return std::string(reinterpret_cast<const char *>(&address.sin6.sin6_addr), 16);
    }
    return std::string(reinterpret_cast<const char *>(&address.sin.sin_addr), 4);
}
