// Handing an address to the system's default handler.
#include <gtest/gtest.h>

#include "platform/opener.hpp"

namespace {

TEST(WindowsOpener, AnAddressNoProgramHandlesIsAnError) {
    auto opened = malvek::platform::open_with_default_handler("malvek-test-no-such-scheme:nothing");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().text.empty());
}

}  // namespace
