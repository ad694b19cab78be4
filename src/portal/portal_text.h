// Escaping of untrusted values for the places the portal puts them: HTML
// text and attributes, and query values of URLs (percent_encode).
#pragma once

#include <string>
#include <string_view>

#include "web/percent.h"

// & < > " ' become character references, so a value can leave neither its
// element nor its quoted attribute. Plain text passes unchanged.
std::string html_escape(std::string_view text);

// True when the URL's scheme is http or https (case-insensitive).
bool is_web_url(std::string_view url);
