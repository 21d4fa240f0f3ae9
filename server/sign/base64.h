// Standard base64 (RFC 4648: the alphabet with '+' and '/', '=' padding, no line breaks), the
// form the release index and the studio's public key text are written in.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

std::string EncodeBase64(std::span<const std::byte> bytes);
// Nothing for text that is not exactly what EncodeBase64 writes for some bytes (a character
// outside the alphabet, a length that is no multiple of 4, padding anywhere but at the end, or
// padding bits that are not zero).
std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text);

}  // namespace updater::server
