/*
 * Runs commands through env() and inspects their output as text, matching what fgets-based reading
 * would see. It returns either the first line cut to a size, or whether any 255-character piece
 * holds a pattern.
 */
#include "core/shell_readers.h"

#include "core/env.h"

namespace {

// Calls visit(piece) for each piece a 256-byte fgets() loop would return.
template <typename Visit>
bool for_each_piece(const std::string& output, Visit visit) {
    constexpr size_t piece_size = 255;
    size_t start = 0;
    while (start < output.size()) {
        size_t newline = output.find('\n', start);
        size_t line_end = newline == std::string::npos ? output.size() : newline + 1;
        // A 600-character line plus its newline gives pieces of 255, 255 and 91, so a pattern that
        // crosses a piece boundary is not found.
        size_t length = std::min(piece_size, line_end - start);
        if (visit(output.substr(start, length))) return true;
        start += length;
    }
    return false;
}

}  // namespace

std::optional<std::string> shell_first_line(const std::string& command, size_t size) {
    std::optional<std::string> output = env().read_output(command);
    if (!output) return std::nullopt;
    // size counts the terminator as a C buffer would, so size 5 keeps at most 4 characters and
    // size 0 keeps none.
    if (size == 0) return std::string();
    std::string line = output->substr(0, size - 1);
    size_t newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline);
    return line;
}

int output_contains(const std::string& command, const std::string& pattern) {
    std::optional<std::string> output = env().read_output(command);
    if (!output) return 0;
    return for_each_piece(*output, [&](const std::string& piece) {
        return piece.find(pattern) != std::string::npos;
    });
}

int chain_missing(const std::string& listing_command) {
    // Error output is merged because the message is printed there.
    return output_contains(listing_command + " 2>&1", "No chain/target/match");
}
