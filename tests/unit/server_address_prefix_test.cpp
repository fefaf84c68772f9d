#include "server/base/address_prefix.h"

#include <gtest/gtest.h>

namespace pochta::server {
namespace {

TEST(AddressPrefixTest, GroupsIpv4ByAddressOrSlash24AndIpv6BySlash64) {
    struct Case {
        const char* address;
        const char* addressKey;
        const char* prefixKey;
    };
    const Case cases[] = {
        {"127.0.0.7", "127.0.0.7", "127.0.0.0/24"},
        {"203.0.113.255", "203.0.113.255", "203.0.113.0/24"},
        {"::ffff:203.0.113.9", "203.0.113.9", "203.0.113.0/24"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"::1", "::/64", "::/64"},
        {"not an address", "not an address", "not an address"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressKey(c.address), c.addressKey);
        EXPECT_EQ(prefixKey(c.address), c.prefixKey);
    }
    // Two addresses of one /64 share both keys; of another /64, neither.
    EXPECT_EQ(addressKey("2001:db8::1"), addressKey("2001:db8::ffff:1"));
    EXPECT_NE(addressKey("2001:db8:0:1::1"), addressKey("2001:db8:0:2::1"));
}

}  // namespace
}  // namespace pochta::server
