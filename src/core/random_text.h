// Texts from the kernel's cryptographic random source, for the tokens, keys
// and codes that nobody may guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// length characters, each drawn evenly from the alphabet (2 to 256
// characters); none when the random source gives nothing.
std::optional<std::string> random_text(size_t length, std::string_view alphabet);
