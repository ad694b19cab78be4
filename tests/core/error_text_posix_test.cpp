// error_text built against the POSIX strerror_r, the only form the router's
// C library has (error_text.cpp is compiled without _GNU_SOURCE here).
#include <gtest/gtest.h>

#include <cerrno>

#include "core/error_text.h"

namespace {

TEST(ErrorTextPosixForm, GivesTheSystemsText) {
    EXPECT_EQ("No such file or directory", error_text(ENOENT));
}

}  // namespace
