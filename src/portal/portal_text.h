// Escaping of untrusted values for the places the portal puts them: HTML
// text and attributes, and query values of URLs.
#pragma once

#include <string>
#include <string_view>

// & < > " ' become character references, so a value can leave neither its
// element nor its quoted attribute. Plain text passes unchanged.
std::string html_escape(std::string_view text);

// Percent-encodes every byte except the unreserved ones (letters, digits,
// "-", ".", "_", "~") and those listed in also_safe, so the value cannot end
// its query parameter, the query or the URL.
std::string percent_encode(std::string_view value, std::string_view also_safe = "");

// True when the URL's scheme is http or https (case-insensitive).
bool is_web_url(std::string_view url);
