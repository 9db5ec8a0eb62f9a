// Paths to and from UTF-8, the shell's text.
#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace {

TEST(PathText, CyrillicPathRoundTrips) {
    auto path = malvek::platform::path_from_utf8("/tmp/Данные пользователя/server.port");
    EXPECT_EQ(malvek::platform::path_to_utf8(path), "/tmp/Данные пользователя/server.port");
}

}  // namespace
