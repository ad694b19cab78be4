// Passwords file upkeep and the ARP lookup.
#include <cstdio>
#include <cstring>
#include <string>

#include "web/internal.h"

int web_modify_passwords_file(const char *fname, const char *domain, const char *user,
                              const char *pass) {
    if (pass != nullptr && pass[0] == '\0') pass = nullptr;
    std::string tmp = std::string(fname) + ".tmp";
    if (FILE *fp = fopen(fname, "a+e")) fclose(fp);
    FILE *fp = fopen(fname, "re");
    if (fp == nullptr) return 0;
    FILE *fp2 = fopen(tmp.c_str(), "w+e");
    if (fp2 == nullptr) {
        fclose(fp);
        return 0;
    }
    bool found = false;
    char line[512], u[512], d[512], ha1[33];
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (sscanf(line, "%511[^:]:%511[^:]:%*s", u, d) != 2) continue;
        if (strcmp(u, user) == 0 && strcmp(d, domain) == 0) {
            found = true;
            if (pass != nullptr) {
                web_md5(ha1, user, ":", domain, ":", pass, static_cast<char *>(nullptr));
                fprintf(fp2, "%s:%s:%s\n", user, domain, ha1);
            }
        } else {
            fputs(line, fp2);
        }
    }
    if (!found && pass != nullptr) {
        web_md5(ha1, user, ":", domain, ":", pass, static_cast<char *>(nullptr));
        fprintf(fp2, "%s:%s:%s\n", user, domain, ha1);
    }
    fclose(fp);
    bool written = !ferror(fp2);
    written = fclose(fp2) == 0 && written;
    // The rename alone replaces the file, so there is no moment without it:
    // a missing passwords file means "no password set yet" to its users.
    if (!written || rename(tmp.c_str(), fname) != 0) {
        remove(tmp.c_str());
        return 0;
    }
    return 1;
}

char *web_get_mac_from(const char *arp_file, const char *ip) {
    FILE *fp = fopen(arp_file, "r");
    if (fp == nullptr) return nullptr;
    char *result = nullptr;
    char line[256], addr[16], mac[18];
    if (fgets(line, sizeof(line), fp) != nullptr) {
        while (fscanf(fp, " %15[0-9.] %*s %*s %17[A-Fa-f0-9:] %*s %*s", addr, mac) == 2) {
            if (strcmp(addr, ip) == 0) {
                result = strdup(mac);
                break;
            }
        }
    }
    fclose(fp);
    return result;
}

char *web_get_mac(const char *ip) { return web_get_mac_from("/proc/net/arp", ip); }
