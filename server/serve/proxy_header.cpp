#include "server/serve/proxy_header.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace updater::server {
namespace {

using Result = ProxyHeaderParser::Result;
using Kind = Result::Kind;

constexpr std::string_view kV1Start = "PROXY ";
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kV2Fixed = 16;  // signature, version and command, family, length
constexpr std::size_t kInetAddresses = 4 + 4 + 2 + 2;
constexpr std::size_t kInet6Addresses = 16 + 16 + 2 + 2;

Result Bad(std::string_view reason) {
  Result result;
  result.kind = Kind::Bad;
  result.reason = reason;
  return result;
}

Result Done(Kind kind, std::size_t length) {
  Result result;
  result.kind = kind;
  result.used = length;
  return result;
}

Result Proxied(const asio::ip::address& address, std::uint16_t port, std::size_t length) {
  Result result = Done(Kind::Proxied, length);
  result.source = {address, port};
  return result;
}

// A port as version 1 writes it: 1 to 5 decimal digits, no leading zero, at most 65535.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// An address in the family's own notation only: no scope ("%eth0"), no brackets, no spaces.
bool ParseAddress(std::string_view text, bool v6, asio::ip::address& address) {
  const std::string_view allowed = v6 ? "0123456789abcdefABCDEF:." : "0123456789.";
  if (text.empty() || text.find_first_not_of(allowed) != std::string_view::npos) return false;
  std::error_code error;
  const std::string copy(text);
  if (v6) {
    address = asio::ip::make_address_v6(copy, error);
  } else {
    address = asio::ip::make_address_v4(copy, error);
  }
  return !error;
}

std::uint16_t Be16(const char* bytes) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                    static_cast<unsigned char>(bytes[1]));
}

}  // namespace

Result ProxyHeaderParser::Feed(std::string_view bytes) {
  const std::size_t before = size_;
  const std::size_t taken = std::min(bytes.size(), buffer_.size() - size_);
  std::memcpy(buffer_.data() + size_, bytes.data(), taken);
  size_ += taken;
  Result result = Parse();
  if (result.kind == Kind::NeedMore && size_ == buffer_.size()) {
    return Bad("header longer than any the server takes");  // cannot happen: each bound is less
  }
  if (result.kind == Kind::NoAddress || result.kind == Kind::Proxied) result.used -= before;
  return result;
}

// On the bytes so far; a whole header's result counts its length from the first byte.
Result ProxyHeaderParser::Parse() const {
  const std::string_view seen(buffer_.data(), size_);
  if (seen.starts_with(kV1Start)) return ParseV1();
  if (seen.starts_with(kV2Signature)) return ParseV2();
  if (kV1Start.starts_with(seen) || kV2Signature.starts_with(seen)) return {};
  return Done(Kind::NotAHeader, 0);
}

Result ProxyHeaderParser::ParseV1() const {
  const std::string_view seen(buffer_.data(), size_);
  const std::size_t end = seen.find("\r\n");
  const std::string_view line = seen.substr(0, end);
  // A line end other than CRLF, or a stray CR or LF inside, is no version 1 line.
  const std::size_t stray = line.find_first_of("\r\n");
  if (stray != std::string_view::npos) {
    const bool cr_of_the_end =
        end == std::string_view::npos && stray + 1 == line.size() && line[stray] == '\r';
    if (!cr_of_the_end) return Bad("version 1 line not ended by CRLF");
  }
  if (end == std::string_view::npos) {
    if (seen.size() >= kMostV1) return Bad("version 1 line longer than 107 bytes");
    return {};
  }
  const std::size_t length = end + 2;
  if (length > kMostV1) return Bad("version 1 line longer than 107 bytes");
  std::string_view fields = line.substr(kV1Start.size());
  // The balancer knows no addresses for it (a connection of another protocol, or its own): it
  // is served like a LOCAL one, uncounted, and whatever follows the word is ignored.
  if (fields == "UNKNOWN" || fields.starts_with("UNKNOWN ")) return Done(Kind::NoAddress, length);
  std::array<std::string_view, 5> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t space = fields.find(' ');
    if ((space == std::string_view::npos) != (i + 1 == parts.size()))
      return Bad("version 1 line without its five fields");
    parts[i] = fields.substr(0, space);
    if (space != std::string_view::npos) fields.remove_prefix(space + 1);
  }
  if (parts[0] != "TCP4" && parts[0] != "TCP6") return Bad("version 1 protocol not TCP4 or TCP6");
  const bool v6 = parts[0] == "TCP6";
  asio::ip::address source, destination;
  std::uint16_t source_port = 0, destination_port = 0;
  if (!ParseAddress(parts[1], v6, source) || !ParseAddress(parts[2], v6, destination))
    return Bad("version 1 address not of its protocol");
  if (!ParsePort(parts[3], source_port) || !ParsePort(parts[4], destination_port))
    return Bad("version 1 port not a decimal number up to 65535");
  return Proxied(source, source_port, length);
}

Result ProxyHeaderParser::ParseV2() const {
  if (size_ <= 12) return {};
  const auto version_command = static_cast<unsigned char>(buffer_[12]);
  if (version_command >> 4 != 2) return Bad("version 2 signature with another version");
  const unsigned command = version_command & 0x0F;  // 0: LOCAL, 1: PROXY
  if (command > 1) return Bad("version 2 command neither LOCAL nor PROXY");
  if (size_ < kV2Fixed) return {};
  const auto family_transport = static_cast<unsigned char>(buffer_[13]);
  const std::size_t length = kV2Fixed + Be16(buffer_.data() + 14);
  if (length > kMostV2) return Bad("version 2 header longer than 536 bytes");
  const unsigned family = family_transport >> 4;       // 0: UNSPEC, 1: INET, 2: INET6, 3: UNIX
  const unsigned transport = family_transport & 0x0F;  // 1: STREAM
  std::size_t addresses = 0;
  if (command == 1 && family != 0) {
    if ((family != 1 && family != 2) || transport != 1) return Bad("version 2 header not of TCP");
    addresses = family == 1 ? kInetAddresses : kInet6Addresses;
    if (length - kV2Fixed < addresses) return Bad("version 2 length shorter than its addresses");
  }
  if (size_ < length) return {};
  // LOCAL: the balancer speaks for itself, and whatever addresses follow are ignored. PROXY with
  // the UNSPEC family: the balancer knows no addresses, as with version 1's UNKNOWN. TLVs after
  // the addresses are skipped: nothing here needs them.
  if (command == 0 || family == 0) return Done(Kind::NoAddress, length);
  const char* block = buffer_.data() + kV2Fixed;
  if (family == 1) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), block, bytes.size());
    return Proxied(asio::ip::address_v4(bytes), Be16(block + 8), length);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), block, bytes.size());
  return Proxied(asio::ip::address_v6(bytes), Be16(block + 32), length);
}

bool StartsWithProxySignature(std::string_view first_bytes) {
  return first_bytes.starts_with(kV1Start) || first_bytes.starts_with(kV2Signature);
}

}  // namespace updater::server
