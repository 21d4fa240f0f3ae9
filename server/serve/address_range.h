// A block of addresses as a studio writes it: CIDR ("10.0.0.0/8", "2001:db8::/32"), or a bare
// address for a block of one. An IPv4 block holds the IPv4-mapped IPv6 forms of its addresses
// too, as a listener on "[::]" sees IPv4 peers.
#pragma once

#include <asio.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace updater::server {

class AddressRange {
 public:
  // Nothing for text that is not such a block, or whose address has bits set past its prefix
  // ("10.0.0.1/8"): a typo is more likely than a meant block.
  static std::optional<AddressRange> Parse(std::string_view text);

  bool Contains(const asio::ip::address& address) const;
  std::string ToString() const;

 private:
  AddressRange(asio::ip::address network, unsigned prefix) : network_(network), prefix_(prefix) {}

  asio::ip::address network_;
  unsigned prefix_ = 0;
};

}  // namespace updater::server
