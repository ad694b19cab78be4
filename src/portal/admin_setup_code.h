// The one-time setup code of a router that has no administrator yet: a
// random text in a file only root can read, which the first "/login_admin"
// must carry as "setup_code". Whoever can read the router's own files owns
// it; a guest on its LAN does not.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* ADMIN_SETUP_CODE_PATH = "/etc/tolvarinmesh_setup.code";

enum class SetupCode { kept, made, failed };

// Keeps a code file fit for use (a regular file of this process's user,
// mode 0600, holding a code), else writes a new one.
SetupCode admin_setup_code_prepare(const std::string& path);
// Logs where the code is, never the code.
void admin_setup_code_announce(const std::string& path);

// The code of a file fit for use; none otherwise.
std::optional<std::string> admin_setup_code_read(const std::string& path);

// Whether the presented text is the code, compared in constant time; letter
// case does not count.
bool admin_setup_code_matches(const std::string& code, const std::string& presented);
