// Texts the read endpoints build from settings.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"

// Letters, digits and "._-$,;~()" as they are, every other byte as "%xx"
// (lower-case hex); at most 127 characters, an escape that would not fit
// whole is left out.
std::string redirect_url_encoded(const std::string& url);

// A JSON string's content: quotes, backslashes and control characters
// escaped, so no value can end the string or add members.
std::string json_escaped(const std::string& value);

// The cloud API values as one JSON object, the show-connect number quoted.
std::string api_values_json(const Settings& settings);

// The text cut after each comma (the last piece has none), so that no
// single write of a long answer is large.
std::vector<std::string> pieces_at_commas(const std::string& text);
