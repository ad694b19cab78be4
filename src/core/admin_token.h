// The administrator's session token: 32 lower-case hex digits from the
// kernel's cryptographic random source. One token is valid at a time; a new
// login or a logout replaces it, which ends every other admin session.
#pragma once

#include <string>

// A fresh token; none when the random source gives nothing (then nothing
// matches until the next renewal).
void admin_token_renew();
// The token as the login hands it to the browser ("" before the first).
std::string admin_token();
// Whether the presented text is the token, compared in constant time. An
// empty token matches nothing.
bool admin_token_matches(const std::string& presented);
