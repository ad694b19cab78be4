// Shared by the udplink tests: one-time initialisation and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "udplink/udplink.h"

namespace udplink_test {

// Every line printed since the last clear, at debug level.
std::vector<std::string>& log_lines();
void clear_log();
bool logged(const std::string& line);
int count_logged(const std::string& line);

std::vector<uint8_t> from_hex(const std::string& hex);
std::string to_hex(const uint8_t* data, size_t bytes);

// Fixed bytes 0x00, 0x01, ... offset by `start`.
std::vector<uint8_t> pattern(size_t bytes, uint8_t start);

class UdplinkTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace udplink_test
