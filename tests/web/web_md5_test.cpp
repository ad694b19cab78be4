#include <gtest/gtest.h>

#include "web/webserver.h"

namespace {

// The digest itself is checked against known answers with the MD5 module.
TEST(WebMd5, HashesTheConcatenationOfItsArguments) {
    char whole[33], pieces[33], none[33];
    web_md5(whole, "user:realm:secret", static_cast<const char *>(nullptr));
    web_md5(pieces, "user", ":", "realm", ":", "", "secret", static_cast<const char *>(nullptr));
    web_md5(none, static_cast<const char *>(nullptr));
    EXPECT_STREQ(whole, pieces);
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", none);
}

}  // namespace
