// The administrator's session token: 32 lower-case hex digits from the
// kernel's cryptographic random source. One token is valid at a time; a new
// login replaces it, which ends every other admin session. It ends at
// logout and after admin_idle_timeout seconds without use.
#pragma once

#include <string>

// A fresh token, in use from now; none when the random source gives nothing
// (then nothing matches until the next renewal).
void admin_token_renew();
// No token until the next login.
void admin_token_end();
// The token as the login hands it to the browser ("" when there is none).
std::string admin_token();
// Whether the presented text is the token, compared in constant time; a
// match counts as use. A token idle for longer than the setting allows has
// ended. An empty token matches nothing.
bool admin_token_matches(const std::string& presented);
