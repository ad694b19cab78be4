// The fields of a digest Authorization header.
#include <cstring>

#include "web/parse.h"

// Splits the header text into name=value pairs and keeps the values of the seven names it knows in
// ah. Values of other names are read and dropped. Fields whose name never appears stay zeroed from
// the memset.
void parse_digest_fields(char *s, web_digest *ah) {
    memset(ah, 0, sizeof(*ah));
    for (;;) {
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
        char *name = skip_quoted(&s, "=", " ", 0);
        char *value;
        // A quoted value runs to the closing quote, with backslash as the escape. A comma right
        // after it is stepped over, so the next pass starts at the following pair.
        if (*s == '"') {
            s++;
            value = skip_quoted(&s, "\"", " ", '\\');
            if (*s == ',') s++;
        } else {
            value = skip_quoted(&s, ", ", " ", 0);
        }
        // An empty name ends the scan, so any pairs after a nameless one are ignored.
        if (*name == '\0') break;
        if (strcmp(name, "username") == 0) {
            ah->user = value;
        } else if (strcmp(name, "cnonce") == 0) {
            ah->cnonce = value;
        } else if (strcmp(name, "response") == 0) {
            ah->response = value;
        } else if (strcmp(name, "uri") == 0) {
            ah->uri = value;
        } else if (strcmp(name, "qop") == 0) {
            ah->qop = value;
        } else if (strcmp(name, "nc") == 0) {
            ah->nc = value;
        } else if (strcmp(name, "nonce") == 0) {
            ah->nonce = value;
        }
    }
}
