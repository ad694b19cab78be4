/*
 * Sets up the udplink library once for the whole test binary and collects everything it prints
 * into one process-wide list of lines that tests can search. A global gtest environment
 * initialises the library, routes its printf hook to `capture` and turns on debug logging. Each
 * `UdplinkTest` fixture sets the level again and empties the list before its test, so `logged` and
 * `count_logged` only see that test's output. The hex and pattern helpers build and compare
 * payloads.
 */
#include "udplink_test_support.h"

#include <cstdarg>
#include <cstdio>

namespace udplink_test {

namespace {

// Formats into a fixed stack buffer, so a line longer than 4095 characters is cut short in the
// list, while the return value is still the full length vsnprintf wanted.
int capture(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    log_lines().emplace_back(buffer);
    return n;
}

class InitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Init must succeed before the printf hook and log level are set, so the capture is in
        // place for every test.
        ASSERT_EQ(1, udplink_init());
        udplink_set_printf_function(capture);
        udplink_log_level(UDPLINK_LOG_LEVEL_DEBUG);
    }
    void TearDown() override { udplink_term(); }
};

// Registration at static initialisation makes gtest run this environment before any test; gtest
// takes ownership of the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InitEnvironment);

}  // namespace

std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

void clear_log() { log_lines().clear(); }

bool logged(const std::string& line) { return count_logged(line) > 0; }

int count_logged(const std::string& line) {
    int count = 0;
    // Counts only exact whole-line matches, so a message with a trailing newline does not match
    // the same text without one.
    for (const auto& l : log_lines()) count += l == line;
    return count;
}

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Reads two digits at a time, so an odd trailing digit is dropped: "abc" gives {0xab}.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string to_hex(const uint8_t* data, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < bytes; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0xF];
    }
    return hex;
}

std::vector<uint8_t> pattern(size_t bytes, uint8_t start) {
    std::vector<uint8_t> data(bytes);
    // Values wrap past 0xff: pattern(3, 0xfe) gives fe ff 00.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(start + i);
    return data;
}

void UdplinkTest::SetUp() {
    udplink_log_level(UDPLINK_LOG_LEVEL_DEBUG);
    clear_log();
}

}  // namespace udplink_test
