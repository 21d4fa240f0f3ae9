// Connections open at once from one client. A client is an IPv4 address, or an IPv6 /64: one
// subscriber's network, whose host part a client can change at will. A site routed a /48 holds
// 65,536 of those, so its /48 (its network) is counted too, under a limit of its own.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace updater::server {

// The client an address belongs to: an IPv4 address as text (an IPv4-mapped IPv6 address too),
// an IPv6 address as its /64 ("2001:db8:1:2::/64").
std::string ClientKey(const asio::ip::address& address);

// The network an IPv6 client belongs to, from its client key ("2001:db8:1::/48" for
// "2001:db8:1:2::/64"); empty for an IPv4 client, whose address is limited alone.
std::string NetworkKey(const std::string& client_key);

// Counts connections by client key against a limit (0: none). Not thread-safe.
class AddressLimit {
 public:
  explicit AddressLimit(std::size_t limit) : limit_(limit) {}
  // Counts one more connection from `key`; false, counting nothing, when the key has its limit.
  bool Take(const std::string& key);
  // One connection from `key` has ended.
  void Release(const std::string& key);
  std::size_t Open(const std::string& key) const;

 private:
  std::size_t limit_;
  std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace updater::server
