// The option table and option lookup.
#include <cstring>

#include "web/internal.h"

// Each row gives a short name, a long name and a text value (nullptr in some rows);
// web_option_index_of returns a row position that opt then uses as the config index, so row order
// and config slots line up.
const web_option_row web_option_table[NUM_OPTIONS] = {
    {"C", "cgi_pattern", "**.cgi$|**.pl$|**.php$"},
    {"E", "cgi_environment", nullptr},
    {"G", "put_delete_passwords_file", nullptr},
    {"I", "cgi_interpreter", nullptr},
    {"P", "protect_uri", nullptr},
    {"R", "authentication_domain", "hotspot.local"},
    {"S", "ssi_pattern", "**.shtml$|**.shtm$"},
    {"a", "access_log_file", nullptr},
    {"c", "ssl_chain_file", nullptr},
    {"d", "enable_directory_listing", "yes"},
    {"e", "error_log_file", nullptr},
    {"g", "global_passwords_file", nullptr},
    {"i", "index_files", "index.html,index.htm,index.cgi"},
    {"k", "enable_keep_alive", "no"},
    {"l", "access_control_list", nullptr},
    {"M", "max_request_size", "16384"},
    {"m", "extra_mime_types", nullptr},
    {"p", "listening_ports", "8080"},
    {"r", "document_root", "."},
    {"s", "ssl_certificate", nullptr},
    {"t", "num_threads", "10"},
    {"u", "run_as_user", nullptr},
    {"w", "url_rewrite_patterns", nullptr},
    {"o", "access_control_allow_origin", nullptr},
};

// Linear search comparing each row's short name, then its long name; the first matching row wins
// and -1 means no option has that name.
int web_option_index_of(const char *name) {
    for (int i = 0; i < NUM_OPTIONS; i++) {
        if (strcmp(web_option_table[i].short_name, name) == 0 ||
            strcmp(web_option_table[i].long_name, name) == 0) {
            return i;
        }
    }
    return -1;
}

const char *opt(const web_context *ctx, int index) {
    // An option never set yields nullptr, unlike one set to an empty value.
    return ctx->config_set[index] ? ctx->config[index].c_str() : nullptr;
}

std::string allowed_origin_line(const web_context *ctx) {
    const char *origin = opt(ctx, ACCESS_CONTROL_ALLOW_ORIGIN);
    // Returns an empty string when no origin is configured, so callers can append the result to a
    // response head unconditionally.
    return origin == nullptr ? "" : std::string("Access-Control-Allow-Origin: ") + origin + "\r\n";
}

const char *web_get_option(const web_context *ctx, const char *name) {
    int index = web_option_index_of(name);
    if (index == -1) return nullptr;
    const char *value = opt(ctx, index);
    // An unknown name gives nullptr while a known but unset option gives "", letting callers tell
    // the two apart.
    return value == nullptr ? "" : value;
}

const char *web_version() { return "3.1"; }
