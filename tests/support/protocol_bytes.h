// The client's requests as they stand on the wire, for comparing with what a peer received.
#pragma once

#include <string>
#include <string_view>

namespace updater::testing {

inline const std::string kHello = "Hello1\r\n";
inline const std::string kListRequest = "Give hashes list\r\n";
inline const std::string kBye = "Bye\r\n";

inline std::string Request(std::string_view name) {
  return "Get\r\n" + std::string(name) + "\r\n";
}

}  // namespace updater::testing
