// Passwords file upkeep.
#include <cstdio>
#include <cstring>
#include <string>

#include "web/internal.h"

// Rebuilds the file in fname plus ".tmp". The matching user and domain line is replaced by a new
// "user:domain:ha1" line, or removed when pass is null or empty, and appended when absent. Returns
// 1 after the rename, 0 on any failure.
int web_modify_passwords_file(const char *fname, const char *domain, const char *user,
                              const char *pass) {
    if (pass != nullptr && pass[0] == '\0') pass = nullptr;
    std::string tmp = std::string(fname) + ".tmp";
    // Opening in append mode creates a missing file without changing an existing one, so the read
    // below also works on first use.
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
        // Lines without two colon-separated fields are skipped, so they do not reach the new file.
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
    // Both a stream error and a failed close count as failure, since a buffered write can fail
    // only at close.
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
