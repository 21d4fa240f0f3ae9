// The update protocol's words and framing, for the client, the test peers and the benchmarks:
// CR LF lines, 4-byte little-endian integers and raw payloads over one TCP connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace updater::protocol {

inline constexpr std::uint16_t kDefaultPort = 4040;
inline constexpr std::string_view kLineEnd = "\r\n";

// Client to server.
inline constexpr std::string_view kHello = "Hello1";
inline constexpr std::string_view kListRequest = "Give hashes list";
inline constexpr std::string_view kGet = "Get";
inline constexpr std::string_view kBye = "Bye";

// Server to client.
inline constexpr std::string_view kGreetings = "Greetings";
inline constexpr std::string_view kListHeader = "Take hashes list";
inline constexpr std::string_view kPlainFile = "Catch";
inline constexpr std::string_view kPackedFile = "Catchpack";
// A payload's size travels as a signed 32-bit number: no payload is larger than this.
inline constexpr std::uint64_t kLargestPayload = 0x7FFF'FFFF;

// A 4-byte integer as it travels, least significant byte first.
inline std::array<std::byte, 4> EncodeLittleEndian32(std::uint32_t value) {
  return {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF), std::byte((value >> 16) & 0xFF),
          std::byte((value >> 24) & 0xFF)};
}

inline std::uint32_t DecodeLittleEndian32(const std::array<std::byte, 4>& bytes) {
  return std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8 |
         std::to_integer<std::uint32_t>(bytes[2]) << 16 |
         std::to_integer<std::uint32_t>(bytes[3]) << 24;
}

// A line as it travels: the text, then CR LF.
inline std::string Line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return line;
}

// The integer's 4 bytes as a string, for peers that assemble what they send.
inline std::string Le32(std::uint32_t value) {
  const auto bytes = EncodeLittleEndian32(value);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace updater::protocol
