/*
 * Parses an address block and tests addresses against it by comparing leading bits. Parse admits
 * only a prefix within the address's length and an address with no bits set past it, and Contains
 * relies on that bound when bytes are indexed. An IPv4-mapped address is unwrapped before it is
 * compared.
 */
#include "server/serve/address_range.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

namespace updater::server {
namespace {

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

// Whether `a` and `b` agree in their first `bits` bits.
bool SamePrefix(std::span<const unsigned char> a, std::span<const unsigned char> b, unsigned bits) {
  // For 12 bits, one whole byte is compared here and the top 4 bits of the next one below.
  const std::size_t whole = bits / 8;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin()))
    return false;
  // Returning here also keeps a[whole] in bounds: for all 32 bits of an IPv4 address, whole is 4,
  // one past the last byte.
  if (bits % 8 == 0) return true;
  // For 12 bits, 0xFF00 shifted right by 4 is 0x0FF0, and the cast keeps 0xF0.
  const auto mask = static_cast<unsigned char>(0xFF00u >> (bits % 8));
  return (a[whole] & mask) == (b[whole] & mask);
}

// Whether every bit of `bytes` past the first `bits` is 0.
bool HostBitsClear(std::span<const unsigned char> bytes, unsigned bits) {
  for (std::size_t bit = bits; bit < bytes.size() * 8; ++bit) {
    if (bytes[bit / 8] & (0x80u >> (bit % 8))) return false;
  }
  return true;
}

}  // namespace

std::optional<AddressRange> AddressRange::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string address_text(text.substr(0, slash));
  // No scope ("fe80::1%eth0"): a balancer's address is the same on every interface.
  if (address_text.empty() || address_text.find('%') != std::string::npos) return std::nullopt;
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(address_text, error);
  if (error) return std::nullopt;
  const unsigned most = address.is_v4() ? 32 : 128;
  // A bare address keeps this full length.
  unsigned prefix = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, failed] =
        std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars stops at the first character that is no digit, so "8x" is caught by end; "08" is
    // caught by its leading zero, while a lone "0" passes.
    if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size() ||
        prefix > most || (digits.size() > 1 && digits[0] == '0'))
      return std::nullopt;
  }
  const AddressRange range(address, prefix);
  // The network itself must be the block's first address.
  const bool first = address.is_v4() ? HostBitsClear(address.to_v4().to_bytes(), prefix)
                                     : HostBitsClear(address.to_v6().to_bytes(), prefix);
  if (!first) return std::nullopt;
  return range;
}

bool AddressRange::Contains(const asio::ip::address& given) const {
  const asio::ip::address address = Unmapped(given);
  // Must come before the conversions below, which throw for an address of the other family.
  if (address.is_v4() != network_.is_v4()) return false;
  if (address.is_v4()) {
    return SamePrefix(address.to_v4().to_bytes(), network_.to_v4().to_bytes(), prefix_);
  }
  return SamePrefix(address.to_v6().to_bytes(), network_.to_v6().to_bytes(), prefix_);
}

std::string AddressRange::ToString() const {
  return network_.to_string() + "/" + std::to_string(prefix_);
}

}  // namespace updater::server
