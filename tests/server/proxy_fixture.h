// PROXY protocol headers as a balancer writes them, for the tests of the parser and of a server
// behind a balancer.
#pragma once

#include <asio.hpp>

#include <initializer_list>
#include <string>

namespace updater::test {

inline const std::string kProxySignature("\r\n\r\n\0\r\nQUIT\n", 12);

inline std::string ProxyBe16(std::size_t value) {
  return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::string ProxyBytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (const unsigned value : values) bytes += static_cast<char>(value);
  return bytes;
}

// A version 2 header: the signature, version and command, family and transport, the length of
// `block`, and `block`.
inline std::string ProxyV2(unsigned version_command, unsigned family_transport,
                           const std::string& block) {
  return kProxySignature + static_cast<char>(version_command) +
         static_cast<char>(family_transport) + ProxyBe16(block.size()) + block;
}

// The address block of a TCP connection from `player` to port 4040 of an address of its family.
inline std::string ProxyBlock(const asio::ip::tcp::endpoint& player) {
  std::string block;
  if (player.address().is_v4()) {
    const auto source = player.address().to_v4().to_bytes();
    block.append(source.begin(), source.end()).append(ProxyBytes({10, 0, 0, 2}));
  } else {
    const auto source = player.address().to_v6().to_bytes();
    const auto destination = asio::ip::make_address_v6("2001:db8::2").to_bytes();
    block.append(source.begin(), source.end()).append(destination.begin(), destination.end());
  }
  return block + ProxyBe16(player.port()) + ProxyBe16(4040);
}

// What HAProxy's send-proxy-v2 sends for a connection from `player`.
inline std::string ProxyV2For(const asio::ip::tcp::endpoint& player) {
  return ProxyV2(0x21, player.address().is_v4() ? 0x11 : 0x21, ProxyBlock(player));
}

// What send-proxy (version 1) sends for a connection from `player`.
inline std::string ProxyV1For(const asio::ip::tcp::endpoint& player) {
  const bool v4 = player.address().is_v4();
  return std::string("PROXY ") + (v4 ? "TCP4 " : "TCP6 ") + player.address().to_string() + " " +
         (v4 ? "10.0.0.2" : "2001:db8::2") + " " + std::to_string(player.port()) + " 4040\r\n";
}

// HAProxy's health check with check-send-proxy: LOCAL, no addresses.
inline std::string ProxyV2Local() {
  return ProxyV2(0x20, 0x00, "");
}

inline asio::ip::tcp::endpoint Player(const char* address, unsigned short port) {
  return {asio::ip::make_address(address), port};
}

}  // namespace updater::test
