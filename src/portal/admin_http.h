// The administration interface's response texts and the checks every admin
// request makes: the session token in the query and the cookies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portal/portal_request.h"

// "HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n" and the body.
std::string admin_text(std::string_view body);
std::string admin_number(long long value);
// The same with Content-Length (and no blanks before the line ends).
std::string admin_json_with_length(std::string_view body);
// Sends the browser to "/login.htm" and marks it as on its way to log in.
std::string admin_to_login_redirect();
// After a login: the token cookie, then "/admin.htm". The cookie goes only
// with requests from the admin page itself, and its script cannot read it.
std::string admin_logged_in_redirect(const std::string& token);
// A cached page, line by line, each line ended by "\r\n".
std::string admin_page_response(const std::string& page);

inline constexpr const char* ADMIN_NOT_AUTHORIZED = "Not authorized";

// A query variable, decoded; none when the query has none, or one whose
// text is size characters or more.
std::optional<std::string> admin_query_value(const PortalRequest& request, const char* name,
                                             size_t size);
// Whether the query holds a line break (raw or percent-coded): admin values
// end up in line-based files and are refused then.
bool admin_query_has_line_break(const PortalRequest& request);

// Whether the query's "sessauth" (at most 32 characters) is the token; for
// every method, a POST's body is not looked at.
bool admin_query_authorised(const PortalRequest& request);
// Value of a cookie of the request, empty when it is longer than size-1
// characters; none when the request has no such cookie.
std::optional<std::string> admin_cookie(const PortalRequest& request, const std::string& name,
                                        size_t size = 64);
// Whether the "sessauth" cookie is the token.
bool admin_cookie_authorised(const PortalRequest& request);
// Whether a page of another site sent the request: its Origin, when the
// browser gave one, is not one of the admin hosts. A request without Origin
// (older browsers, command-line tools) is judged by its token alone.
bool admin_from_foreign_page(const PortalRequest& request);
