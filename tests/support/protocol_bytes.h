// The protocol's bytes as tests script and compare them: the client's requests, and the
// server's greeting and list.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/script_peer.h"

namespace updater::test {

inline const std::string kHello = "Hello1\r\n";
inline const std::string kListRequest = "Give hashes list\r\n";
inline const std::string kBye = "Bye\r\n";

inline std::string Request(std::string_view name) {
  return "Get\r\n" + std::string(name) + "\r\n";
}

// The server's list as sent after its header: the count, then a name and a checksum line each.
inline std::string ListBody(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes = Le32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, checksum] : entries) bytes += name + "\r\n" + checksum + "\r\n";
  return bytes;
}

// Scripts a well-behaved greeting and list; the rest of the script follows.
inline ScriptPeer& GreetAndList(ScriptPeer& peer, const std::string& list_body) {
  return peer.Expect(kHello)
      .Send("Greetings\r\n")
      .Expect(kListRequest)
      .Send("Take hashes list\r\n" + list_body);
}

}  // namespace updater::test
