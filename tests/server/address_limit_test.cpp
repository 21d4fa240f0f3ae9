// The per-address limit: which client an address belongs to, and the count against the limit.
#include "server/serve/address_limit.h"

#include <gtest/gtest.h>

namespace updater::server {
namespace {

struct KeyCase {
  const char* address;
  const char* key;
};

TEST(AddressLimitTest, AClientIsAnIpv4AddressOrAnIpv6Slash64) {
  const KeyCase cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ClientKey(asio::ip::make_address(c.address)), c.key);
  }
}

// The network a client's /64 lies in: its /48; none for IPv4, limited by its address alone.
TEST(AddressLimitTest, AnIpv6ClientsNetworkIsItsSlash48) {
  const KeyCase cases[] = {
      {"192.0.2.7", ""},
      {"::ffff:192.0.2.7", ""},
      {"2001:db8:1:2::1", "2001:db8:1::/48"},
      {"2001:db8:1:ffff:aaaa:bbbb:cccc:dddd", "2001:db8:1::/48"},
      {"2001:db8:2::1", "2001:db8:2::/48"},
      {"2001:db8:1234:5678::9", "2001:db8:1234::/48"},
      {"::1", "::/48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(NetworkKey(ClientKey(asio::ip::make_address(c.address))), c.key);
  }
}

// Hosts of one /64 share its room; another /64 has its own, and an end gives room back.
TEST(AddressLimitTest, HostsOfOneSlash64ShareItsRoom) {
  AddressLimit limit(2);
  const auto key = [](const char* text) { return ClientKey(asio::ip::make_address(text)); };
  EXPECT_TRUE(limit.Take(key("2001:db8::1")));
  EXPECT_TRUE(limit.Take(key("2001:db8::2")));
  EXPECT_FALSE(limit.Take(key("2001:db8::3")));
  EXPECT_TRUE(limit.Take(key("2001:db8:0:1::3")));
  limit.Release(key("2001:db8::1"));
  EXPECT_EQ(limit.Open(key("2001:db8::9")), 1u);
  EXPECT_TRUE(limit.Take(key("2001:db8::3")));
}

}  // namespace
}  // namespace updater::server
