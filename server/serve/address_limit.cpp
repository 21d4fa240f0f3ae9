/*
 * Builds text keys for clients and networks and counts open connections per key. Each Take that
 * returns true needs one Release with the same key, or the count drifts.
 */
#include "server/serve/address_limit.h"

namespace updater::server {

std::string ClientKey(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  // Without this, IPv4-mapped addresses would all share the key "::/64", as their first 8 bytes
  // are 0.
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string NetworkKey(const std::string& client_key) {
  if (!client_key.ends_with("/64")) return {};
  std::error_code error;
  const auto address =
      asio::ip::make_address_v6(client_key.substr(0, client_key.size() - 3), error);
  if (error) return {};
  asio::ip::address_v6::bytes_type bytes = address.to_bytes();
  std::fill(bytes.begin() + 6, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/48";
}

bool AddressLimit::Take(const std::string& key) {
  std::size_t& open = open_[key];
  // A refusal leaves no empty entry behind: open has reached a non-zero limit, so the key was
  // there before.
  if (limit_ != 0 && open >= limit_) return false;
  ++open;
  return true;
}

void AddressLimit::Release(const std::string& key) {
  const auto found = open_.find(key);
  // Erasing at 0 keeps ended clients from piling up in the map.
  if (found != open_.end() && --found->second == 0) open_.erase(found);
}

std::size_t AddressLimit::Open(const std::string& key) const {
  const auto found = open_.find(key);
  return found == open_.end() ? 0 : found->second;
}

}  // namespace updater::server
